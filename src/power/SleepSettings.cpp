#include "power/SleepSettings.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QRegularExpression>
#include <algorithm>
#include <climits>

using Settings::Key;

namespace {
QCoro::Task<ToolResult> runPmset(const ToolRunner& runner, const QString& pmset, const QStringList& args) {
    // A little longer than the busy limit, so the limit speaks first.
    return runner(pmset, args, int(BusyToken::kLimitSeconds * 1000) + 5000);
}
// Low Power Mode of both sources, the one part of an applied wish that needs setting again per source.
QStringList lowPowerArgs(const QString& applied) {
    const auto groups = Pmset::parseSettings(applied.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (!groups) return {};
    std::optional<bool> lowB, lowA;
    for (const Pmset::Request& r : *groups) {
        if (!r.lowPower) continue;
        if (r.source != 'c') lowB = r.lowPower;
        if (r.source != 'b') lowA = r.lowPower;
    }
    if (!lowB || !lowA || *lowB == *lowA) return {};
    return {QStringLiteral("-b"), QStringLiteral("lowpowermode"), *lowB ? QStringLiteral("1") : QStringLiteral("0"),
            QStringLiteral("-c"), QStringLiteral("lowpowermode"), *lowA ? QStringLiteral("1") : QStringLiteral("0")};
}
}  // namespace

SleepSettings::SleepSettings(PowerPublisher& publish, OutcomeLine& outcome, BusyToken& busy, Async::Tasks& tasks,
                             QString pmset, ToolRunner runner, std::function<bool()> onAC,
                             std::function<void()> refresh)
    : m_publish(publish),
      m_outcome(outcome),
      m_busy(busy),
      m_tasks(tasks),
      m_pmset(std::move(pmset)),
      m_runner(std::move(runner)),
      m_onAC(std::move(onAC)),
      m_refresh(std::move(refresh)) {
    if (!m_onAC) return;
    m_lastOnAC = m_onAC();
    m_sourceTimer.setInterval(5000);
    m_sourceTimer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&m_sourceTimer, &QTimer::timeout, &m_sourceTimer, [this] { checkPowerSource(); });
    m_sourceTimer.start();
}

void SleepSettings::edit(const PowerProfile& battery, const PowerProfile& ac, bool lowBattery, bool lowAC) {
    m_publish.change([&] {
        m_publish.set(m_state.battery, battery);
        m_publish.set(m_state.ac, ac);
        m_publish.set(m_state.lowBattery, lowBattery);
        m_publish.set(m_state.lowAC, lowAC);
        m_publish.set(m_state.settingsDirty, true);
    });
}

void SleepSettings::reload() {
    m_publish.set(m_state.settingsDirty, false);
    m_refresh();
}

QCoro::Task<void> SleepSettings::apply() {
    const Async::Tasks::Running running(m_tasks);
    const int token = m_busy.begin(QString::fromUtf8("Could not apply settings: no answer within 120 s"));
    const QStringList args =
        Pmset::settingsArguments(m_state.battery, m_state.ac, m_state.lowBattery, m_state.lowAC);
    const QString pmset = m_pmset;
    const ToolResult r = co_await runPmset(m_runner, pmset, args);
    QString text;
    bool ok = false;
    if (!r.started) {
        text = QString::fromUtf8("Could not apply settings: vorla-pmset unavailable");
    } else if (r.exitCode == 0) {
        ok = true;
        text = QString::fromUtf8("Power settings applied.");
    } else if (r.exitCode == 126) {
        text = QString::fromUtf8("Administrator approval was cancelled.");
    } else {
        text = QString::fromUtf8("Could not apply settings: ") +
               (r.err.isEmpty() ? QString::fromUtf8("vorla-pmset failed") : r.err);
    }
    if (ok) Defaults::shared().set(Key::PowerApplied, args.join(QLatin1Char(' ')));
    if (m_busy.current(token)) {
        m_publish.change([&] {
            m_outcome.set(text);
            if (ok) m_publish.set(m_state.settingsDirty, false);
        });
    } else if (ok) {
        // Answered after the limit gave up on it: the outcome still tells the truth.
        m_outcome.set(text);
        m_publish.set(m_state.settingsDirty, false);
    }
    m_refresh();
    m_busy.end(token);
}

void SleepSettings::checkPowerSource() {
    if (!m_onAC) return;
    const bool onAC = m_onAC();
    const bool changedSource = m_lastOnAC && *m_lastOnAC != onAC;
    m_lastOnAC = onAC;
    if (!changedSource) return;
    const QStringList args = lowPowerArgs(Defaults::shared().text(Key::PowerApplied));
    if (args.isEmpty()) return;
    qCDebug(lcPower) << "power source changed; Low Power Mode applied again";
    [](SleepSettings* self, QStringList a) -> QCoro::Task<void> {
        const Async::Tasks::Running running(self->m_tasks);
        const QString pmset = self->m_pmset;
        const ToolResult r = co_await runPmset(self->m_runner, pmset, a);
        if (r.exitCode != 0) qCDebug(lcPower) << "applying Low Power Mode again failed:" << r.err;
        self->m_refresh();
    }(this, args);
}

void SleepSettings::take(const QString& custom) {
    const Custom c = parseCustom(custom);
    m_publish.change([&] {
        m_publish.set(m_state.displaySleepKnown, c.displayKnown);
        if (m_state.settingsDirty) return;
        m_publish.set(m_state.battery, c.battery);
        m_publish.set(m_state.ac, c.ac);
        m_publish.set(m_state.lowBattery, c.lowBattery);
        m_publish.set(m_state.lowAC, c.lowAC);
    });
}

SleepSettings::Custom SleepSettings::parseCustom(const QString& text) {
    Custom out;
    enum class Section { none, battery, ac } section = Section::none;
    bool sections = false, display = false;
    static const QRegularExpression kBlanks(QString::fromUtf8("[ \\t]+"));
    static const QRegularExpression kInteger(QString::fromUtf8("^[+-]?[0-9]+$"));
    for (const QString& raw : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Blank characters at both ends, but not line breaks.
        qsizetype b = 0, e = raw.size();
        while (b < e && raw[b].isSpace() && raw[b] != QLatin1Char('\r')) ++b;
        while (e > b && raw[e - 1].isSpace() && raw[e - 1] != QLatin1Char('\r')) --e;
        const QString line = raw.mid(b, e - b);
        if (line.startsWith(QLatin1String("Battery Power"))) {
            section = Section::battery;
            sections = true;
            continue;
        }
        if (line.startsWith(QLatin1String("AC Power"))) {
            section = Section::ac;
            sections = true;
            continue;
        }
        const QStringList words = line.split(kBlanks, Qt::SkipEmptyParts);
        if (words.size() < 2 || section == Section::none || !kInteger.match(words[1]).hasMatch()) continue;
        bool ok = false;
        const qlonglong value = words[1].toLongLong(&ok);
        if (!ok) continue;
        PowerProfile& p = section == Section::battery ? out.battery : out.ac;
        bool& low = section == Section::battery ? out.lowBattery : out.lowAC;
        const int minutes = int(std::clamp<qlonglong>(value, INT_MIN, INT_MAX));
        if (words[0] == QLatin1String("sleep")) p.sleep = minutes;
        else if (words[0] == QLatin1String("displaysleep")) {
            p.displaySleep = minutes;
            display = true;
        }
        else if (words[0] == QLatin1String("lowpowermode")) low = (value == 1);
    }
    out.displayKnown = display || !sections;
    return out;
}
