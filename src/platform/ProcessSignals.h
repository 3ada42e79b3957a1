#pragma once
// Signals to processes that reach only the process that was sampled. A pid is
// a number the kernel hands out again: between a sample and a signal the
// process may have ended and another taken its pid. So a signal goes out
// through a pidfd, opened first and then checked against the sample's start
// time; a pid that names another process, or one of the processes that must
// never be stopped or ended, is refused.

#include <QByteArray>
#include <QString>
#include <optional>

namespace ProcessSignals {

enum class Refusal {
    none,
    lowPid,     // 0, 1 or negative: the kernel, init, or a process group
    self,       // Vorla itself
    otherUser,  // not the effective user of Vorla
    desktop,    // the login's session leader, display server, window manager, panel, dock, shell, session.slice
    gone,       // no such process
    reused,     // its start time is not the sampled one
    failed,     // the kernel refused
};
const char* refusalName(Refusal r);

// Whether a process, as /proc under `procRoot` shows it, belongs to the
// desktop session itself (and so must never be stopped or ended).
bool isDesktopProcess(const QString& procRoot, qint32 pid);
// The same decision from the readings: base name of its program, whether it
// leads the login session (a session leader started by another user: the
// display manager or login), and its cgroup text.
bool isDesktopProcess(const QString& exeName, bool loginLeader, const QByteArray& cgroup);
// Whether a program is one of the services the desktop runs for every
// application, by its base name: the portals and their document store, the
// accessibility bus, the settings daemons. isDesktopProcess counts them in.
bool isDesktopService(const QString& exeName);

struct Target {
    // Every member has a default, so that a target names only what it knows.
    qint32 pid = 0;
    std::optional<quint64> startTime = std::nullopt;  // empty: only the other checks
    // A stored pid recognised by the base name of its program instead.
    std::optional<QString> exeName = std::nullopt;
    // For SIGCONT alone: a process of another user is accepted when it is in
    // this session, as the kernel itself allows (a wrapper such as su that
    // stopped itself with the user's program).
    std::optional<qint32> sameSession = std::nullopt;
};

// The checks alone, as they would refuse now. `uid` and `selfPid` are this
// program's unless given.
Refusal check(const Target& t, const QString& procRoot = QStringLiteral("/proc"),
              std::optional<quint32> uid = std::nullopt, std::optional<qint32> selfPid = std::nullopt);

// Checks and signals `sig` (SIGSTOP, SIGCONT, SIGTERM, SIGKILL ...) through a
// pidfd opened before the checks; without pidfd support, checks then kill().
Refusal send(const Target& t, int sig, const QString& procRoot = QStringLiteral("/proc"));

}  // namespace ProcessSignals
