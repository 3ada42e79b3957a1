#pragma once
// The processes of one user, read from /proc: what developer mode measures
// and what it checks again before it signals a process.

#include "platform/ProcessList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

namespace UserProcesses {

// One stat line, as the process list reads it.
using Stat = ProcessList::Stat;
using ProcessList::parseStat;

// The lines of /proc/PID/status that matter here.
struct Status {
    std::optional<quint32> euid;  // second number of "Uid:"
    quint64 rssAnonKB = 0;
    quint64 vmSwapKB = 0;
};
Status parseStatus(QByteArrayView text);

// The base name of an `exe` link's target, " (deleted)" stripped.
QString exeBaseName(const QString& target);
// The arguments of a NUL-separated /proc/PID/cmdline.
QStringList splitCmdline(QByteArrayView raw);

// The application id of a Flatpak sandbox's `.flatpak-info` ([Application] name).
QString flatpakAppId(QByteArrayView flatpakInfo);
// The snap a process belongs to: the `snap.<name>.*` unit of its cgroup, else
// the `/snap/<name>/` folder its program lies in; empty for neither.
QString snapName(QByteArrayView cgroup, const QString& exePath);
// The boot time, seconds since the epoch, from the "btime" line of /proc/stat.
std::optional<qint64> parseBootTime(QByteArrayView procStat);
std::optional<qint64> bootTime(const QString& procRoot);

struct Proc {
    qint32 pid = 0;
    qint32 ppid = 0;
    qint32 session = 0;
    bool stopped = false;  // state 'T' (a traced process, 't', is not ours to wake)
    quint64 cpuNs = 0;     // utime + stime
    quint64 startTime = 0;
    quint64 footprintBytes = 0;  // RssAnon + VmSwap
    QString path;                // the exe link's target, " (deleted)" stripped; empty when unreadable
    QString comm;
    QStringList args;
    QString flatpakId;  // the Flatpak application it runs in; empty outside one
    QString snap;       // the snap it belongs to; empty outside one
};

// What a pass keeps for the next: a process's program and arguments change
// only when it runs another program, which also changes its short name, so
// they are read again only then; so is whose the process is. Swap and the
// shared resident pages move slowly and cost two more reads: they are read
// every `kDetailEvery` passes (the anonymous memory is stat's resident count
// less the shared pages, as statm counts them).
struct Cache {
    static constexpr int kDetailEvery = 5;
    struct Known {
        quint64 startTime = 0;
        QString comm;
        bool ours = false;
        QString path;
        QStringList args;
        QString flatpakId;
        QString snap;
        quint64 vmSwapKB = 0;
        // stat's resident count minus the anonymous pages of statm, taken
        // together: stat's count lags statm's for small processes, so the
        // anonymous memory is stat's count less this offset.
        qint64 nonAnonPages = 0;
        int passesSinceDetail = 0;
    };
    QHash<qint32, Known> known;
};

// One pass over `procRoot`: every process whose effective uid is `uid`, in pid
// order; pids below 2 and kernel threads never. Processes that end while they
// are read are left out, and so are those that ended before (zombies).
QVector<Proc> read(const QString& procRoot, quint32 uid, long ticksPerSecond = 0, Cache* cache = nullptr);

// Fresh single readings, for the checks before a signal.
std::optional<Stat> statOf(const QString& procRoot, qint32 pid);
std::optional<quint32> euidOf(const QString& procRoot, qint32 pid);
QString exePathOf(const QString& procRoot, qint32 pid);  // " (deleted)" stripped
QByteArray cgroupOf(const QString& procRoot, qint32 pid);

long ticksPerSecond();

}  // namespace UserProcesses
