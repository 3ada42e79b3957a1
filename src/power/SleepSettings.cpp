#include "power/SleepSettings.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <qcoro/qcorofuture.h>

using Settings::Key;

SleepSettings::SleepSettings(Defaults& defaults, PowerPublisher& publish, OutcomeLine& outcome, BusyToken& busy,
                             Async::Tasks& tasks, std::shared_ptr<PowerBackend> backend, std::function<bool()> onAC,
                             std::function<void()> refresh)
    : m_defaults(defaults),
      m_publish(publish),
      m_outcome(outcome),
      m_busy(busy),
      m_tasks(tasks),
      m_backend(std::move(backend)),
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

QString SleepSettings::appliedRecord(const PowerSettings& wish) {
    auto profile = [](const PowerProfile& p) {
        return QJsonObject{{QStringLiteral("sleep"), p.sleep}, {QStringLiteral("displaySleep"), p.displaySleep}};
    };
    const QJsonObject o{{QStringLiteral("battery"), profile(wish.battery)},
                        {QStringLiteral("ac"), profile(wish.ac)},
                        {QStringLiteral("lowBattery"), wish.lowBattery},
                        {QStringLiteral("lowAC"), wish.lowAC}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<std::pair<bool, bool>> SleepSettings::appliedLowPower(const QString& record) {
    const QJsonDocument doc = QJsonDocument::fromJson(record.toUtf8());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue b = o.value(QStringLiteral("lowBattery")), a = o.value(QStringLiteral("lowAC"));
    if (!b.isBool() || !a.isBool()) return std::nullopt;
    return std::pair{b.toBool(), a.toBool()};
}

// Built outside the coroutines that await them: GCC 12 mis-handles a lambda
// with captures made inside a coroutine frame and handed to another thread.
namespace {
QFuture<PowerBackend::Outcome> applyOnPool(std::shared_ptr<PowerBackend> backend, PowerSettings wish) {
    return Async::runTool([backend, wish] { return backend->apply(wish); });
}
QFuture<bool> setLowPowerOnPool(std::shared_ptr<PowerBackend> backend, bool wanted) {
    return Async::runTool([backend, wanted] { return backend->setLowPower(wanted); });
}
}  // namespace

QCoro::Task<void> SleepSettings::apply() {
    const Async::Tasks::Running running(m_tasks);
    const int token = m_busy.begin(QString::fromUtf8("Could not apply settings: no answer within 120 s"));
    PowerSettings wish;
    wish.battery = m_state.battery;
    wish.ac = m_state.ac;
    wish.lowBattery = m_state.lowBattery;
    wish.lowAC = m_state.lowAC;
    const std::shared_ptr<PowerBackend> backend = m_backend;
    const PowerBackend::Outcome r = co_await applyOnPool(backend, wish);
    using Result = PowerBackend::Outcome::Result;
    const bool ok = r.result == Result::applied;
    QString text;
    if (ok)
        text = QString::fromUtf8("Power settings applied.");
    else if (r.result == Result::cancelled)
        text = QString::fromUtf8("Administrator approval was cancelled.");
    else
        text = QString::fromUtf8("Could not apply settings: ") +
               (r.error.isEmpty() ? QString::fromUtf8("the machine did not take them") : r.error);
    if (ok) m_defaults.set(Key::PowerApplied, appliedRecord(wish));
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
    const auto low = appliedLowPower(m_defaults.text(Key::PowerApplied));
    // One wish for both sources: the machine keeps it without help.
    if (!low || low->first == low->second) return;
    qCDebug(lcPower) << "power source changed; Low Power Mode applied again";
    [](SleepSettings* self, bool wanted) -> QCoro::Task<void> {
        const Async::Tasks::Running running(self->m_tasks);
        const std::shared_ptr<PowerBackend> backend = self->m_backend;
        const bool done = co_await setLowPowerOnPool(backend, wanted);
        if (!done) qCDebug(lcPower) << "applying Low Power Mode again failed";
        self->m_refresh();
    }(this, onAC ? low->second : low->first);
}

void SleepSettings::take(const PowerSettings& read) {
    m_publish.change([&] {
        m_publish.set(m_state.displaySleepKnown, read.displayKnown);
        m_publish.set(m_state.sleepKnown, read.sleepKnown);
        m_publish.set(m_state.lowPowerKnown, read.lowPowerKnown);
        m_publish.set(m_state.sleepNeedsAdmin, read.sleepNeedsAdmin);
        if (m_state.settingsDirty) return;
        m_publish.set(m_state.battery, read.battery);
        m_publish.set(m_state.ac, read.ac);
        m_publish.set(m_state.lowBattery, read.lowBattery);
        m_publish.set(m_state.lowAC, read.lowAC);
    });
}
