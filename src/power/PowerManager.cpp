#include "power/PowerManager.h"

#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <qcoro/qcorofuture.h>

namespace {
// One reading of the power state, taken off the main thread.
struct Reading {
    PowerSettings settings;
    bool lidListed = false;
    std::optional<QVector<SleepHolder>> holders;  // none: logind's locks could not be listed
};
QFuture<Reading> readState(std::shared_ptr<PowerBackend> backend) {
    return Async::runTool([backend] {
        Reading out;
        if (const auto locks = backend->locks()) {
            out.lidListed = LidClosedMode::lidLockCount(*locks) > 0;
            out.holders = SleepHolders::fromLocks(*locks);
        }
        out.settings = backend->read();
        return out;
    });
}
}  // namespace

PowerManager::PowerManager(Defaults& settings, Store& store, Options options, QObject* parent)
    : QObject(parent),
      m_clock(options.clock ? std::move(options.clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_inhibitors(options.inhibitors ? std::move(options.inhibitors) : std::make_shared<Inhibitors>()),
      m_backend(options.backend ? std::move(options.backend)
                                : std::make_shared<PowerBackend>(m_inhibitors->system(), m_inhibitors->session())),
      m_runner(options.runner ? std::move(options.runner) : Runner(&PowerManager::runProgram)),
      m_publish([this] { emit willChange(); }, [this] { emit changed(); }),
      m_outcome(m_publish),
      m_busy(m_publish, m_outcome, m_clock),
      m_locks(m_publish, m_tasks, m_clock, m_inhibitors),
      m_session(settings, m_publish, m_outcome, m_clock, store, options.restore, [this] { evaluate(); }),
      m_lid(settings, m_publish, m_outcome, m_busy, m_tasks, m_clock, m_inhibitors, m_runner, options.lidControl,
            {[this] { return m_session.state().endDate; }, [this] { refresh(); }}),
      m_settings(settings, m_publish, m_outcome, m_busy, m_tasks, m_backend, std::move(options.onAC),
                 [this] { refresh(); }),
      m_holders(m_publish, [this] { refresh(); }) {
    m_slow.setInterval(8000);
    m_slow.setTimerType(Qt::CoarseTimer);
    connect(&m_slow, &QTimer::timeout, this, &PowerManager::refresh);
    m_locks.setDisplay(m_session.keepDisplay());
    // Lid-closed mode is never switched on by a restore.
    evaluate();
    if (options.readAtStart) refresh();
}

PowerManager::~PowerManager() {
    m_locks.shutdown();
    // Tasks wait on D-Bus replies and child processes, whose events need the
    // whole loop; each has a time limit of its own, so this ends.
    QDeadlineTimer deadline(60000);
    while (m_tasks.count() > 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_locks.release();
}

PowerManager::State PowerManager::state() const {
    State s;
    static_cast<KeepAwakeSession::State&>(s) = m_session.state();
    static_cast<AwakeLocks::State&>(s) = m_locks.state();
    static_cast<LidClosedMode::State&>(s) = m_lid.state();
    static_cast<SleepHolders::State&>(s) = m_holders.state();
    static_cast<BusyToken::State&>(s) = m_busy.state();
    static_cast<SleepSettings::State&>(s) = m_settings.state();
    s.message = m_outcome.text();
    return s;
}

void PowerManager::setState(const State& s) {
    if (state() == s) return;
    m_publish.change([&] {
        m_session.setState(s);
        m_locks.setState(s);
        m_lid.setState(s);
        m_holders.setState(s);
        m_busy.setState(s);
        m_settings.setState(s);
        m_outcome.set(s.message);
    });
}

// ---- stored choices

void PowerManager::setKeepDisplay(bool on) {
    if (!m_session.setKeepDisplay(on)) return;
    m_locks.setDisplay(on);
    evaluate();
}

void PowerManager::setScope(Scope scope) {
    m_session.setScope(scope);
    evaluate();
}

// ---- keep-awake session

void PowerManager::start() {
    // One change: views never see the session on before its locks are asked for.
    m_publish.change([&] {
        m_session.start();
        evaluate();
    });
    m_lid.sessionStarted();
}

void PowerManager::stop(const std::optional<QString>& reason) {
    if (reason && active()) emit sessionEnded(*reason);
    m_session.end(reason);
    evaluate();
    m_lid.sessionEnded();
}

void PowerManager::setDuration(std::optional<double> seconds) {
    if (!m_session.setDuration(seconds)) return;
    evaluate();
    if (active()) m_lid.followEndDate();
}

void PowerManager::extend(double seconds) {
    if (!m_session.extend(seconds)) return;
    evaluate();
    if (active()) m_lid.followEndDate();
}

void PowerManager::evaluate() {
    m_busy.checkLimit();
    const KeepAwakeSession::Verdict verdict = m_session.evaluate();
    if (verdict.end) {
        stop(*verdict.end);
        return;
    }
    m_locks.setHold(verdict.hold);
}

// ---- power state and sleep holders

void PowerManager::refresh() { refreshTask(); }

QCoro::Task<void> PowerManager::refreshTask() {
    const Async::Tasks::Running running(m_tasks);
    const Reading r = co_await readState(m_backend);
    // Vorla's lid units: a relaunched Vorla finds the one it left, and whether it reverts by itself.
    const LidClosedMode::Units units = co_await m_lid.readUnits();
    m_publish.change([&] {
        m_lid.take(r.lidListed, units);
        m_holders.take(r.holders);
        m_settings.take(r.settings);
    });
}

void PowerManager::beginWatching() {
    ++m_watchers;
    refresh();
    if (!m_slow.isActive()) m_slow.start();
}

void PowerManager::endWatching() {
    if (m_watchers > 1) {
        --m_watchers;
        return;
    }
    m_watchers = 0;
    m_slow.stop();
}
