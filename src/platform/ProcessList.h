#pragma once
// Process list read from /proc, with CPU percent from the difference between
// two passes (recent load, as a process-status tool shows it), not the
// lifetime average that /proc's counters give on their own.
//
// Everything comes from /proc/PID/stat, which carries the name (the same text
// as /proc/PID/comm), the CPU ticks, the start time and the resident pages
// (the same count as statm's second field): one small read per process. The
// kernel cuts that name to 15 bytes, so a name of exactly that length (and
// the name of a memfd a program was started from) is completed from the
// executable link or argv[0]: see programName.

#include "platform/Records.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

namespace ProcessList {

// The fields of one /proc/PID/stat line that the readers use.
struct Stat {
    qint32 pid = 0;
    QByteArray comm;  // raw bytes between the first "(" and the last ")"
    char state = '?';
    qint32 ppid = 0;
    qint32 session = 0;
    quint64 flags = 0;      // PF_* bits: PF_KTHREAD marks a kernel thread
    quint64 utime = 0;      // clock ticks in user mode
    quint64 stime = 0;      // clock ticks in kernel mode
    quint64 startTime = 0;  // clock ticks after boot; tells a reused pid apart
    quint64 rssPages = 0;   // resident pages (a negative count reads as 0)
};

// Whitespace-separated tokens of `s`, at most `max` of them; answers how many.
int tokens(QByteArrayView s, QByteArrayView* out, int max);

// Parses one stat line. The name may hold blanks and parentheses, so it ends
// at the last ")". None when the line is cut short or a number is malformed.
std::optional<Stat> parseStat(QByteArrayView line);

// (read_bytes, write_bytes) of a /proc/PID/io file; none when either is missing.
std::optional<std::pair<quint64, quint64>> parseIo(QByteArrayView text);

// Percent of one processor used between two tick counts `seconds` apart.
// A counter that went down (it never should for one process) gives 0.
double cpuPercent(quint64 prevTicks, quint64 curTicks, double seconds, long ticksPerSecond);

// Process ids under `procRoot`, ascending. Empty when the folder cannot be read.
QVector<qint32> listPids(const QString& procRoot);

// Reads at most `cap` bytes of a small file (kernel pseudo-files report size 0)
// into `buf`; answers the count read, -1 when the file cannot be read. A
// relative `path` is taken from the folder open as `dirFd` (AT_FDCWD: the
// working folder). Meant for one-record files such as /proc/PID/stat, which
// the kernel hands over whole in one read: a read that leaves room in the
// buffer is taken as the end, sparing the extra call that would answer 0.
qint64 readSmall(const char* path, char* buf, qint64 cap, int dirFd = -100 /* AT_FDCWD */);

// An open folder for readSmall's `dirFd`; closes itself.
class DirFd {
public:
    explicit DirFd(const QByteArray& path);
    ~DirFd();
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// One walk over the processes of a /proc tree (the machine's, or a fixture's):
// the root is opened once and its numeric folders listed in pid order, and
// each process's files are opened relative to the open root ("PID/stat"), so
// no full path is looked up again per file. The pids are those of the moment
// the walk was made: a process that has ended since gives unreadable files.
// Every reader that goes through every process walks with it.
class ProcWalk {
public:
    explicit ProcWalk(const QString& procRoot);
    ProcWalk(const ProcWalk&) = delete;
    ProcWalk& operator=(const ProcWalk&) = delete;

    // Empty when the root cannot be opened or read.
    const QVector<qint32>& pids() const { return m_pids; }
    // The open root, for the per-process readers that take a folder (programName).
    int fd() const { return m_root.fd(); }

    // Reads at most `cap` bytes of PID/`leaf` as readSmall does; -1 when unreadable.
    qint64 read(qint32 pid, const char* leaf, char* buf, qint64 cap) const;
    // The same for a file that the process itself may have made (inside its
    // `root` link): only a regular file is read, and opening never waits, as
    // a FIFO would make it.
    qint64 readRegular(qint32 pid, const char* leaf, char* buf, qint64 cap) const;
    // The target of the link PID/`leaf`; empty when unreadable.
    QByteArray readLink(qint32 pid, const char* leaf) const;
    // The folder PID/`leaf` opened for reading (close-on-exec); -1 when it
    // cannot be. The caller closes it.
    int openFolder(qint32 pid, const char* leaf) const;
    // The owner of the process's folder: its effective user while it is dumpable.
    std::optional<quint32> folderOwner(qint32 pid) const;
    // Calls `visit` with each open descriptor's number (as its folder entry)
    // and link target. False when the process's descriptors cannot be listed
    // (another user's process, or gone).
    bool forEachFd(qint32 pid, const std::function<void(const char* fd, QByteArrayView target)>& visit) const;

private:
    DirFd m_root;
    QVector<qint32> m_pids;
};

// Seconds on a clock that never goes back (CLOCK_MONOTONIC).
double monotonicSeconds();

// Whether a stat name may not be the program's: 15 bytes long, the most the
// kernel keeps (so perhaps cut), or the name of a memfd ("memfd:..."), which
// programs that run a sealed copy of themselves are named after.
bool nameMayBeCut(QByteArrayView comm);

// The name to show for a process whose stat name is `comm`, given its `exe`
// link's target and its raw `cmdline` (either empty when unreadable):
//  - a name that needs no help (see nameMayBeCut) is kept;
//  - a memfd's name, or an executable that is a memfd: the base name of argv[0];
//  - a cut name: the executable's base name when it begins with the name
//    (" (deleted)" left out), else argv[0]'s base name when that does;
//  - otherwise the name as the kernel gives it.
// argv[0] is taken up to its first blank: programs that rewrite their title
// put their whole command line there.
QString programName(QByteArrayView comm, QByteArrayView exe, QByteArrayView cmdline);

// The same for process `pid` under the folder open as `dirFd`. Reads the
// exe link and the command line only when nameMayBeCut(comm).
QString programName(int dirFd, qint32 pid, QByteArrayView comm);

}  // namespace ProcessList

// Lists every process with its recent CPU percent and resident memory. Keeps
// the previous pass's ticks per pid; one caller at a time (the owner locks).
//
// On the kernel's /proc the stat file of each process stays open from pass to
// pass, and a pass reads it again from its start: one call per process rather
// than an open, a read and a close, which is most of what a pass costs the
// kernel. A kept file belongs to the process it was opened for: once that
// process has ended it reads nothing, even when its pid is taken by another,
// and is closed then. At most keptFilesLimit() files are kept; the processes
// past that are read as before. A tree that is not the kernel's (a fixture) is
// read afresh on every pass.
class ProcessSampler {
public:
    // `ticksPerSecond` and `pageSize` of 0 take the system's own values.
    explicit ProcessSampler(QString procRoot = QStringLiteral("/proc"), long ticksPerSecond = 0, long pageSize = 0);
    ~ProcessSampler();
    ProcessSampler(const ProcessSampler&) = delete;
    ProcessSampler& operator=(const ProcessSampler&) = delete;

    // Every process in pid order. A pid seen for the first time, or whose start
    // time changed since the last pass (the pid was reused), reports 0 % CPU.
    QVector<ProcInfo> sample();
    // The same at a given time on the monotonic clock, in seconds.
    QVector<ProcInfo> sample(double now);
    // Whether an earlier pass left a baseline to measure against.
    bool hasBaseline() const { return m_prevT.has_value(); }
    // Stat files open between passes now.
    int keptFiles() const { return m_kept; }
    // The most stat files kept open: half the process's limit on open files
    // (at most 16384), so that everything else the process opens keeps its room.
    static int keptFilesLimit();

private:
    struct Seen {
        quint64 startTime = 0;
        quint64 ticks = 0;
        QByteArray comm;  // the stat name the shown name was made from
        QString name;
        int fd = -1;  // the process's stat file, kept open (the kernel's /proc only)
    };
    QString m_procRoot;
    long m_ticksPerSecond;
    long m_pageSize;
    QHash<qint32, Seen> m_prev;
    std::optional<double> m_prevT;
    int m_kept = 0;
};
