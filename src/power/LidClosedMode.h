#pragma once
// Lid-closed mode: the machine stays awake with its lid shut. A transient
// unit of the user's systemd runs `systemd-inhibit` holding logind's
// lid-switch lock; the unit ends by itself after the revert delay, so a
// session's end (or a crash of Vorla) never leaves the machine awake in a
// bag. A new unit replaces the running one before that one stops, so the lock
// never lapses. Each change is an administrator command: it holds the busy
// token, publishes its outcome on the outcome line and asks for the state to
// be read again.
//
// `lidActive` is what the last reading found (logind lists the lock);
// `lidSafetyRevert` says the unit holding it ends by itself. Whether the mode
// is ours is stored ("power.lidByUs"), so a relaunched Vorla finds the unit
// it left. Main thread only.

#include "platform/Async.h"
#include "platform/Inhibitors.h"
#include "power/BusyToken.h"
#include "power/PowerPublisher.h"
#include "power/ToolRun.h"

#include <QDateTime>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Defaults;

class LidClosedMode {
public:
    using Clock = std::function<QDateTime()>;
    // How long a new unit has to show its lock in logind's list.
    static constexpr int kWaitMs = 2000;

    struct State {
        bool lidActive = false;
        bool lidSafetyRevert = false;
        bool operator==(const State&) const = default;
    };
    // Vorla's lid units as listed; `error` says why they could not be listed.
    struct Units {
        QStringList units;
        QString error;
        bool reverts = false;  // one of them ends by itself
    };
    struct Hooks {
        std::function<std::optional<QDateTime>()> sessionEnd;  // the end of the session; none: no limit
        std::function<void()> refresh;                         // read the power state again
    };

    // `control`: starting and ending a session and moving its end may switch the mode.
    LidClosedMode(Defaults& defaults, PowerPublisher& publish, OutcomeLine& outcome, BusyToken& busy,
                  Async::Tasks& tasks, Clock clock, std::shared_ptr<Inhibitors> inhibitors, ToolRunner runner,
                  bool control, Hooks hooks);
    LidClosedMode(const LidClosedMode&) = delete;
    LidClosedMode& operator=(const LidClosedMode&) = delete;

    const State& state() const { return m_state; }
    // Shows `state` as published (tests, the render tool); no unit is started.
    void setState(const State& state) { m_publish.set(m_state, state); }

    // The stored wish ("power.lid"): switch the mode on with each session.
    bool mode() const { return m_mode; }
    void setMode(bool on);
    bool byUs() const;

    // Starts (or replaces) the unit with the session's revert delay, or stops
    // Vorla's units. The mode counts as on only once logind lists the new lock.
    QCoro::Task<void> set(bool on);
    // A session started: the mode goes on when wished, or follows the new end.
    void sessionStarted();
    // A session ended: our mode ends with it at once; a battery stop in a
    // closed bag must not leave the machine awake until the revert.
    void sessionEnded();
    // The session's end moved: a new unit with the new delay (none for a
    // session without a limit) replaces the running one.
    void followEndDate();

    // Vorla's units and whether one reverts by itself, for a reading of the state.
    QCoro::Task<Units> readUnits();
    // A reading: whether logind lists Vorla's lid lock, and the units found with it.
    void take(bool lockListed, const Units& found);
    // How many of `locks` are Vorla's lid-closed locks: block locks of
    // "handle-lid-switch" whose who is "Vorla".
    static int lidLockCount(const QVector<InhibitorEntry>& locks);

    // The revert delay for a session ending at `end`: the whole seconds left,
    // at least 60, plus 5.
    static qint64 revertDelay(const QDateTime& now, const QDateTime& end);

private:
    QCoro::Task<Units> listUnits();

    Defaults& m_defaults;
    PowerPublisher& m_publish;
    OutcomeLine& m_outcome;
    BusyToken& m_busy;
    Async::Tasks& m_tasks;
    Clock m_clock;
    std::shared_ptr<Inhibitors> m_inhibitors;
    ToolRunner m_runner;
    bool m_control = true;
    Hooks m_hooks;
    State m_state;
    bool m_mode = false;
};
