// The test rigs end what they started however the test program ends: a test
// program that an X error ends through exit() (Xlib's default handler), a
// crash or ctest's SIGKILL leaves no X server, window manager or bus behind.

#include "PrivateBus.h"
#include "XvfbServer.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Whether the process `pid` ends within `ms`: its pidfd turns readable when it does.
bool endsWithin(qint64 pid, int ms) {
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0) return errno == ESRCH;  // gone already
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, ms) == 1;
    ::close(fd);
    return ended;
}

// Starts an X server, a window manager on it and a bus, writes their ids to
// `pidFile`, then ends as `end` does, running no destructor.
void startRigsAndEnd(const QString& pidFile, const std::function<void()>& end) {
    OwnXServer x(QStringLiteral("1920x1080x24"));
    WindowManager wm(x.display());
    PrivateBus bus;
    QFile out(pidFile);
    if (x.display().isEmpty() || !wm.running() || bus.address().isEmpty() || !out.open(QIODevice::WriteOnly))
        std::_Exit(3);
    out.write(QByteArray::number(x.pid()) + ' ' + QByteArray::number(wm.pid()) + ' ' + QByteArray::number(bus.pid()) +
              '\n');
    out.close();
    end();
}

}  // namespace

TEST(TestRigs, HelpersEndWithTheTestProgramHoweverItEnds) {
    for (const char* tool : {"Xvfb", "openbox", "dbus-daemon"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (see scripts/deps.sh)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying program is this one run again: it finds the folder through the environment.
    QTemporaryDir own;
    if (qEnvironmentVariableIsEmpty("VORLA_RIG_END_DIR")) qputenv("VORLA_RIG_END_DIR", own.path().toLocal8Bit());
    const QString dir = qEnvironmentVariable("VORLA_RIG_END_DIR");
    struct Row {
        const char* name;
        std::function<void()> end;
        int signal;  // 0: exit status 1
    };
    const Row rows[] = {
        {"exit(), as Xlib ends a program on an X error", [] { std::exit(1); }, 0},
        {"a crash", [] { std::abort(); }, SIGABRT},
        {"ctest's SIGKILL", [] { ::raise(SIGKILL); }, SIGKILL},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const QString pidFile = dir + QStringLiteral("/pids-%1").arg(i);
        const int signal = row.signal;
        EXPECT_EXIT(
            startRigsAndEnd(pidFile, row.end),
            [signal](int status) {
                return signal ? WIFSIGNALED(status) && WTERMSIG(status) == signal
                              : WIFEXITED(status) && WEXITSTATUS(status) == 1;
            },
            "");
        QFile in(pidFile);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << "the rigs did not start";
        const QList<QByteArray> pids = in.readAll().trimmed().split(' ');
        ASSERT_EQ(pids.size(), 3);
        const char* names[] = {"Xvfb", "openbox", "dbus-daemon"};
        for (int k = 0; k < 3; ++k) {
            // The deadline only bounds a helper that stays.
            const bool ended = endsWithin(pids[k].toLongLong(), 30000);
            EXPECT_TRUE(ended) << names[k] << " (pid " << pids[k].toStdString() << ") outlived the test program";
            if (!ended) ::kill(pid_t(pids[k].toLongLong()), SIGKILL);
        }
    }
}
