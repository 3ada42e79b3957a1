#pragma once
// The processes that keep the machine from sleeping, from logind's block
// locks, and the ending of those Vorla may end. A holder is ended only through its pid and the start time read with
// it, so a process that reuses the pid is never signalled. Main thread only,
// apart from the static readers, which any thread may call.

#include "platform/Inhibitors.h"
#include "power/PowerPublisher.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVector>
#include <functional>
#include <optional>

// One process that prevents sleep.
struct SleepHolder {
    QUuid id;  // new for every reading
    qint32 pid = 0;
    QString process;
    QString kind;  // "Idle sleep", "System sleep", "Display sleep"
    QString reason;
    // The process's start time (clock ticks after boot, /proc/<pid>/stat)
    // when it was read; 0 when unknown. An ended holder is never confused
    // with a new process that reuses its pid.
    quint64 startTime = 0;
    bool operator==(const SleepHolder&) const = default;
};

class SleepHolders {
public:
    struct State {
        QVector<SleepHolder> holders;
        // The last reading worked; false: `holders` is empty because nothing
        // could be read, not because nothing holds sleep off.
        bool holdersRead = true;
        bool operator==(const State&) const = default;
    };

    // `refresh` reads the power state again.
    SleepHolders(PowerPublisher& publish, std::function<void()> refresh);
    SleepHolders(const SleepHolders&) = delete;
    SleepHolders& operator=(const SleepHolders&) = delete;

    const State& state() const { return m_state; }
    // Shows `state` as published (tests, the render tool).
    void setState(const State& state) { m_publish.set(m_state, state); }

    // The holders among logind's locks: block locks of "idle" or "sleep",
    // one per process and kind, neither Vorla's own (by their "who") nor this
    // process's. Each is named by its process (/proc under `procRoot`, else
    // the lock's "who") and carries its start time, read right after the
    // locks. Any thread.
    static QVector<SleepHolder> fromLocks(const QVector<InhibitorEntry>& locks,
                                          const QString& procRoot = QStringLiteral("/proc"));
    // A process's start time from /proc/<pid>/stat; 0 when it is gone.
    static quint64 processStartTime(qint32 pid, const QString& procRoot = QStringLiteral("/proc"));
    // A holder Vorla may end: "systemd-inhibit" (and "caffeinate" where installed).
    static bool canEnd(const SleepHolder& holder);

    // A reading; none: logind's list of locks could not be read.
    void take(const std::optional<QVector<SleepHolder>>& holders);
    // Ends a holder that can be ended, when its pid still names the process
    // that was read; reads again 0.5 s later.
    void end(const SleepHolder& holder);

private:
    PowerPublisher& m_publish;
    std::function<void()> m_refresh;
    State m_state;
    QObject m_context;  // the delayed reading goes with this object
};
