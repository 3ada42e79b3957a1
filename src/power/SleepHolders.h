#pragma once
// The processes that keep the machine from sleeping, as vorla-pmset lists
// logind's block locks ("-g assertions"), and the ending of those Vorla may
// end. A holder is ended only through its pid and the start time read with
// it, so a process that reuses the pid is never signalled. Main thread only,
// apart from the static readers, which any thread may call.

#include "power/PowerPublisher.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVector>
#include <functional>

// One process that prevents sleep.
struct SleepHolder {
    QUuid id;          // new for every reading
    qint32 pid = 0;
    QString process;
    QString kind;      // "Idle sleep", "System sleep", "Display sleep"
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

    static QVector<SleepHolder> parse(const QString& assertions);
    // The start times of the holders in `assertions`, read right after them (any thread).
    static QHash<qint32, quint64> startTimes(const QString& assertions);
    // A process's start time from /proc/<pid>/stat; 0 when it is gone.
    static quint64 processStartTime(qint32 pid, const QString& procRoot = QStringLiteral("/proc"));
    // A holder Vorla may end: "systemd-inhibit" (and "caffeinate" where installed).
    static bool canEnd(const SleepHolder& holder);

    // A reading: pmset's "-g assertions" text and the start times read with it.
    void take(const QString& assertions, const QHash<qint32, quint64>& starts);
    // Ends a holder that can be ended, when its pid still names the process
    // that was read; reads again 0.5 s later.
    void end(const SleepHolder& holder);

private:
    PowerPublisher& m_publish;
    std::function<void()> m_refresh;
    State m_state;
    QObject m_context;   // the delayed reading goes with this object
};
