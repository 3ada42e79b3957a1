#include "power/LidClosedMode.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <qcoro/qcorotimer.h>

using Settings::Key;

namespace {
// The unit names of `systemctl list-units --plain --no-legend`, Vorla's lid units only.
QStringList lidUnitsIn(const QString& listing) {
    QStringList units;
    static const QRegularExpression kUnit(QString::fromUtf8("^vorla-lid-[0-9]+-[0-9]+\\.service$"));
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString unit = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (kUnit.match(unit).hasMatch()) units << unit;
    }
    return units;
}
// systemctl's arguments, made outside the coroutines (GCC 12 cannot keep a
// braced list alive across a suspension).
QStringList listArgs() {
    return {QStringLiteral("--user"), QStringLiteral("list-units"), QStringLiteral("--plain"),
            QStringLiteral("--no-legend"), QStringLiteral("vorla-lid-*.service")};
}
QStringList stopArgs(const QString& unit) { return {QStringLiteral("--user"), QStringLiteral("stop"), unit}; }
QStringList showArgs(const QString& unit) {
    return {QStringLiteral("--user"),         QStringLiteral("show"),    QStringLiteral("-p"),
            QStringLiteral("RuntimeMaxUSec"), QStringLiteral("--value"), unit};
}

QStringList lidRunArgs(const QString& unit, std::optional<qint64> runtimeMax) {
    QStringList args{QStringLiteral("--user"), QStringLiteral("--unit=") + unit, QStringLiteral("--collect"),
                     QStringLiteral("--quiet")};
    if (runtimeMax) args << QStringLiteral("-p") << QStringLiteral("RuntimeMaxSec=%1").arg(*runtimeMax);
    args << QStringLiteral("--") << QStringLiteral("systemd-inhibit") << QStringLiteral("--who=Vorla")
         << QStringLiteral("--why=Lid-closed mode") << QStringLiteral("--what=handle-lid-switch:sleep")
         << QStringLiteral("--mode=block") << QStringLiteral("sleep") << QStringLiteral("infinity");
    return args;
}

// 0: list Vorla's lid units; 1: stop `unit`; 2: show its RuntimeMaxUSec.
QCoro::Task<ToolResult> runSystemctl(const ToolRunner& runner, int verb, const QString& unit) {
    const QStringList args = verb == 0 ? listArgs() : verb == 1 ? stopArgs(unit) : showArgs(unit);
    return runner(QStringLiteral("systemctl"), args, 10000);
}
QCoro::Task<ToolResult> runSystemdRun(const ToolRunner& runner, const QStringList& args) {
    return runner(QStringLiteral("systemd-run"), args, 10000);
}
}  // namespace

LidClosedMode::LidClosedMode(Defaults& defaults, PowerPublisher& publish, OutcomeLine& outcome, BusyToken& busy,
                             Async::Tasks& tasks, Clock clock, std::shared_ptr<Inhibitors> inhibitors,
                             ToolRunner runner, bool control, Hooks hooks)
    : m_defaults(defaults),
      m_publish(publish),
      m_outcome(outcome),
      m_busy(busy),
      m_tasks(tasks),
      m_clock(std::move(clock)),
      m_inhibitors(std::move(inhibitors)),
      m_runner(std::move(runner)),
      m_control(control),
      m_hooks(std::move(hooks)),
      m_mode(m_defaults.flag(Key::PowerLid)) {}

void LidClosedMode::setMode(bool on) {
    m_defaults.set(Key::PowerLid, on);
    m_publish.set(m_mode, on);
}

bool LidClosedMode::byUs() const { return m_defaults.flag(Key::PowerLidByUs); }

void LidClosedMode::sessionStarted() {
    if (m_control && m_mode && !m_state.lidActive)
        set(true);
    else
        followEndDate();
}

void LidClosedMode::sessionEnded() {
    if (m_control && byUs()) set(false);
}

void LidClosedMode::followEndDate() {
    if (m_control && byUs() && m_state.lidActive) set(true);
}

qint64 LidClosedMode::revertDelay(const QDateTime& now, const QDateTime& end) {
    const qint64 whole = now.msecsTo(end) / 1000;  // toward zero
    return std::max<qint64>(60, whole) + 5;
}

QCoro::Task<LidClosedMode::Units> LidClosedMode::listUnits() {
    const QString none;
    const ToolResult r = co_await runSystemctl(m_runner, 0, none);
    Units out;
    if (!r.started)
        out.error = QString::fromUtf8("systemctl unavailable");
    else if (r.exitCode != 0)
        out.error = r.err.isEmpty() ? QString::fromUtf8("systemctl failed") : r.err;
    else
        out.units = lidUnitsIn(r.out);
    co_return out;
}

QCoro::Task<LidClosedMode::Units> LidClosedMode::readUnits() {
    Units found = co_await listUnits();
    for (const QString& unit : found.units) {
        const ToolResult shown = co_await runSystemctl(m_runner, 2, unit);
        const QString max = shown.out.trimmed();
        if (!max.isEmpty() && max != QLatin1String("infinity")) found.reverts = true;
    }
    co_return found;
}

int LidClosedMode::lidLockCount(const QVector<InhibitorEntry>& locks) {
    int n = 0;
    for (const InhibitorEntry& e : locks)
        if (e.who == QLatin1String("Vorla") && e.mode == QLatin1String("block") &&
            e.what.split(QLatin1Char(':')).contains(QLatin1String("handle-lid-switch")))
            ++n;
    return n;
}

void LidClosedMode::take(bool lockListed, const Units& found) {
    const bool lid = lockListed;
    m_publish.change([&] {
        m_publish.set(m_state.lidActive, lid);
        if (!lid && byUs()) {
            m_defaults.set(Key::PowerLidByUs, false);
            m_publish.set(m_state.lidSafetyRevert, false);
        }
        if (lid && !found.units.isEmpty()) {
            if (!byUs()) m_defaults.set(Key::PowerLidByUs, true);
            m_publish.set(m_state.lidSafetyRevert, found.reverts);
        }
    });
}

QCoro::Task<void> LidClosedMode::set(bool on) {
    const Async::Tasks::Running running(m_tasks);
    const int token = m_busy.begin(QString::fromUtf8("Could not change lid-closed mode: no answer within 120 s"));
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    const Units found = co_await listUnits();
    const QStringList& before = found.units;
    QString error;
    bool reverts = false;
    if (on) {
        // Unique among the units this or an earlier run left: the wall clock and a count.
        static int made = 0;
        const QString unit =
            QString::fromUtf8("vorla-lid-%1-%2.service").arg(QDateTime::currentMSecsSinceEpoch()).arg(++made);
        std::optional<qint64> revert;
        // The revert lives in the unit itself, so it outlives Vorla.
        if (const std::optional<QDateTime> end = m_hooks.sessionEnd()) revert = revertDelay(m_clock(), *end);
        reverts = revert.has_value();
        const QStringList args = lidRunArgs(unit, revert);
        const auto listedBefore = co_await inhibitors->list();
        const int locksBefore = listedBefore ? lidLockCount(*listedBefore) : 0;
        const ToolResult r = co_await runSystemdRun(m_runner, args);
        if (!r.started) {
            error = QString::fromUtf8("systemd-run unavailable");
        } else if (r.exitCode != 0) {
            error = r.err.isEmpty() ? QString::fromUtf8("systemd-run failed") : r.err;
        } else {
            // On only when logind lists the lock: a unit that started but
            // holds nothing must not read as success.
            // The new unit's own lock: one more than were listed before it.
            bool listed = false;
            QDeadlineTimer deadline(kWaitMs);
            while (!listed) {
                const auto entries = co_await inhibitors->list();
                listed = entries && lidLockCount(*entries) > locksBefore;
                if (listed || deadline.hasExpired()) break;
                QTimer pause;
                pause.setSingleShot(true);
                pause.start(100);
                co_await pause;
            }
            if (!listed) {
                error = QString::fromUtf8("the login manager does not list the lid lock");
                co_await runSystemctl(m_runner, 1, unit);
            }
        }
        // The new unit runs before the old ones stop, so the lock never lapses.
        if (error.isEmpty() && !found.error.isEmpty())
            qCDebug(lcPower) << "older lid units could not be listed:" << found.error;
        if (error.isEmpty())
            for (const QString& old : before)
                if (old != unit) co_await runSystemctl(m_runner, 1, old);
    } else if (!found.error.isEmpty()) {
        // Nothing is known to stop: lid-closed mode may well still be on.
        error = found.error;
    } else {
        for (const QString& unit : before) {
            const ToolResult r = co_await runSystemctl(m_runner, 1, unit);
            if (!r.started)
                error = QString::fromUtf8("systemctl unavailable");
            else if (r.exitCode != 0 && error.isEmpty())
                error = r.err.isEmpty() ? QString::fromUtf8("systemctl failed") : r.err;
        }
    }

    m_publish.change([&] {
        if (error.isEmpty()) {
            m_defaults.set(Key::PowerLidByUs, on);
            m_publish.set(m_state.lidSafetyRevert, on && reverts);
            m_outcome.set(on ? QString::fromUtf8("Lid-closed mode on.") : QString::fromUtf8("Lid-closed mode off."));
        } else {
            qCDebug(lcPower) << "lid-closed mode" << on << "failed:" << error;
            m_outcome.set(QString::fromUtf8("Could not change lid-closed mode: ") + error);
        }
    });
    if (!error.isEmpty() && on) setMode(false);
    m_hooks.refresh();
    m_busy.end(token);
}
