#include "platform/QuitSignals.h"

#include "platform/Log.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

// Async-signal-safe: one write, errno kept for the interrupted code. A full
// pipe drops the byte; the ones already waiting quit just the same.
void onSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

const int QuitSignals::kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

QuitSignals& QuitSignals::install() {
    static QuitSignals* instance = new QuitSignals();
    return *instance;
}

QuitSignals::QuitSignals() {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform) << "quit signals: no pipe, signals keep their default action:" << strerror(errno);
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        if (::sigaction(s, &action, nullptr) != 0)
            qCWarning(lcPlatform) << "quit signals: cannot catch" << s << strerror(errno);
}

void QuitSignals::drain() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) emit received(bytes[i]);
    }
}
