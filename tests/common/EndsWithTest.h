#pragma once
// A helper process that ends when the test program ends, however it ends: a
// failed assertion, an exit() from a library's error handler (Xlib's, on an
// X error, runs no destructor), a crash, or ctest's SIGKILL at a timeout.
// The kernel sends the helper `signal` when the thread that started it
// ends (PR_SET_PDEATHSIG): the rigs start their helpers from the test's
// main thread. Call before QProcess::start.

#include <QProcess>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

inline void endsWithTest(QProcess& process, int signal = SIGKILL) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, signal] {
        ::prctl(PR_SET_PDEATHSIG, signal);
        // The test program may have ended before the line above.
        if (::getppid() != parent) ::raise(signal);
    });
}
