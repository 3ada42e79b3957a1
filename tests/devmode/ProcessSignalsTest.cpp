#include "Children.h"
#include "ProcTree.h"

#include "platform/ProcessSignals.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using ProcessSignals::Refusal;
using ProcessSignals::Target;

TEST(ProcessSignals, StopsAndContinuesTheSampledProcess) {
    Children kids;
    const qint32 pid = kids.start("node");
    ASSERT_GT(pid, 1);
    const quint64 start = Children::startTime(pid);
    EXPECT_EQ(ProcessSignals::send({pid, start, {}}, SIGSTOP), Refusal::none);
    EXPECT_TRUE(Children::waitState(pid, 'T'));
    EXPECT_EQ(ProcessSignals::send({pid, start, {}}, SIGCONT), Refusal::none);
    EXPECT_TRUE(Children::waitRunning(pid));
    // A start time that is not the sample's: the pid names another process now.
    EXPECT_EQ(ProcessSignals::send({pid, start + 1, {}}, SIGSTOP), Refusal::reused);
    EXPECT_EQ(ProcessSignals::send({pid, std::nullopt, QString("vite")}, SIGSTOP), Refusal::reused);
    EXPECT_FALSE(Children::stopReached(pid));
    EXPECT_EQ(ProcessSignals::send({pid, std::nullopt, QString("node")}, SIGTERM), Refusal::none);
    EXPECT_TRUE(kids.waitExit(pid));
}

TEST(ProcessSignals, NeverReachesTheKernelInitOrItself) {
    for (qint32 pid : {0, 1, -1, -1000}) {
        EXPECT_EQ(ProcessSignals::send({.pid = pid}, SIGCONT), Refusal::lowPid) << pid;
        EXPECT_EQ(ProcessSignals::check({.pid = pid}), Refusal::lowPid) << pid;
    }
    EXPECT_EQ(ProcessSignals::send({.pid = qint32(::getpid())}, SIGCONT), Refusal::self);
    // A process that ended is gone, not signalled.
    Children kids;
    const qint32 pid = kids.start("vite");
    ASSERT_GT(pid, 1);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(kids.waitExit(pid));
    EXPECT_EQ(ProcessSignals::send({.pid = pid}, SIGCONT), Refusal::gone);
}

TEST(ProcessSignals, RefusesOtherUsersAndTheDesktopSession) {
    ProcTree t;
    t.add({.pid = 10, .exe = "/usr/bin/node", .uid = 1000, .startTime = 5});
    t.add({.pid = 11, .exe = "/usr/bin/node", .uid = 0});
    t.add({.pid = 12, .exe = "/usr/bin/Xorg", .uid = 1000});
    t.add({.pid = 13, .exe = "/usr/bin/gnome-shell", .uid = 1000});
    // A dev server started by a terminal (xterm -e, a tmux pane) leads a
    // session of its own; the login's leader was started by root.
    t.add({.pid = 14, .exe = "/usr/bin/node", .uid = 1000, .session = 14});
    t.add({.pid = 21, .exe = "/usr/bin/tmux", .uid = 1000, .session = 21});
    t.add({.pid = 22, .exe = "/usr/bin/npm", .uid = 1000, .ppid = 21, .session = 22});
    t.add({.pid = 23, .exe = "/usr/sbin/lightdm", .uid = 0, .session = 23});
    t.add({.pid = 24, .exe = "/usr/bin/dash", .uid = 1000, .ppid = 23, .session = 24});
    t.add({.pid = 25, .exe = "/usr/bin/node", .uid = 1000, .ppid = 24, .session = 24});
    const char* const panels[] = {"trayer", "tint2",      "polybar", "waybar",
                                  "plank",  "latte-dock", "lxpanel", "mate-panel"};
    for (qint32 i = 0; i < qint32(std::size(panels)); ++i)
        t.add({.pid = 40 + i, .exe = QString("/usr/bin/") + panels[i], .uid = 1000});
    FakeProc service{.pid = 15, .exe = "/usr/libexec/gsd-power", .uid = 1000};
    service.cgroup =
        "0::/user.slice/user-1000.slice/user@1000.service/session.slice/org.gnome.SettingsDaemon.Power.service\n";
    t.add(service);
    t.add({.pid = 16, .exe = "/usr/bin/xfce4-panel", .uid = 1000});
    t.add({.pid = 17, .exe = "/home/u/.local/opt/Vorla.app/Contents/bin/vorla", .uid = 1000});
    t.add({.pid = 18, .exe = "/usr/bin/kwin_x11 (deleted)", .uid = 1000});
    struct Case {
        Target target;
        Refusal expected;
    };
    const Case cases[] = {
        {{.pid = 10, .startTime = 5}, Refusal::none},
        {{.pid = 10, .startTime = 6}, Refusal::reused},
        {{.pid = 10, .exeName = QString("node")}, Refusal::none},
        {{.pid = 10, .exeName = QString("nodejs")}, Refusal::reused},
        {{.pid = 11}, Refusal::otherUser},
        {{.pid = 12}, Refusal::desktop},
        {{.pid = 13}, Refusal::desktop},
        {{.pid = 14}, Refusal::none},
        {{.pid = 22}, Refusal::none},
        {{.pid = 24}, Refusal::desktop},
        {{.pid = 25}, Refusal::none},
        {{.pid = 15}, Refusal::desktop},
        {{.pid = 16}, Refusal::desktop},
        {{.pid = 17}, Refusal::desktop},
        {{.pid = 18}, Refusal::desktop},
        {{.pid = 99}, Refusal::gone},
        {{.pid = 20}, Refusal::self},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessSignals::check(c.target, t.proc(), 1000u, 20), c.expected)
            << c.target.pid << " " << ProcessSignals::refusalName(c.expected);
    for (qint32 i = 0; i < qint32(std::size(panels)); ++i) {
        SCOPED_TRACE(panels[i]);
        EXPECT_EQ(ProcessSignals::check({.pid = 40 + i}, t.proc(), 1000u, 20), Refusal::desktop);
    }
}
