#include "platform/UserProcesses.h"

#include <gtest/gtest.h>

TEST(UserProcesses, StatLinesAndTheirOddNames) {
    const QByteArray tail = " 1 1 1 0 -1 4194304 1 0 0 0 250 50 0 0 20 0 1 0 777 100 42 1844 1 1\n";
    struct Case {
        QByteArray line;
        bool ok;
        QByteArray comm;
        char state;
    };
    const Case cases[] = {
        {"12 (node) S" + tail, true, "node", 'S'},
        {"13 (my (odd) name) T" + tail, true, "my (odd) name", 'T'},  // the name ends at the last ")"
        {"14 (a b) R" + tail, true, "a b", 'R'},
        {"15 (cut) S 1 1 1", false, "", '?'},
        {"x (bad) S" + tail, false, "", '?'},
        {"16 (two) SS" + tail, false, "", '?'},
        {"", false, "", '?'},
    };
    for (const auto& c : cases) {
        const auto s = UserProcesses::parseStat(c.line);
        ASSERT_EQ(s.has_value(), c.ok) << c.line.constData();
        if (!s) continue;
        EXPECT_EQ(s->comm, c.comm);
        EXPECT_EQ(s->state, c.state);
        EXPECT_EQ(s->ppid, 1);
        EXPECT_EQ(s->utime, 250u);
        EXPECT_EQ(s->stime, 50u);
        EXPECT_EQ(s->startTime, 777u);
        EXPECT_EQ(s->rssPages, 42u);
        EXPECT_EQ(s->flags, 4194304u);
    }
}

TEST(UserProcesses, StatusGivesTheEffectiveUserAndMemory) {
    const auto st =
        UserProcesses::parseStatus("Name:\tnode\nUid:\t1000\t0\t0\t0\nRssAnon:\t  2048 kB\nVmSwap:\t12 kB\n");
    ASSERT_TRUE(st.euid);
    EXPECT_EQ(*st.euid, 0u);  // the second number: a setuid program runs as its owner
    EXPECT_EQ(st.rssAnonKB, 2048u);
    EXPECT_EQ(st.vmSwapKB, 12u);
    EXPECT_FALSE(UserProcesses::parseStatus("Name:\tx\nUid:\tabc\n").euid);
    EXPECT_EQ(UserProcesses::exeBaseName("/usr/lib/app/app (deleted)"), "app");
    EXPECT_EQ(UserProcesses::exeBaseName("node"), "node");
    EXPECT_EQ(UserProcesses::splitCmdline(QByteArray("node\0a b\0\0", 10)), (QStringList{"node", "a b", ""}));
}

TEST(UserProcesses, SandboxedApplicationsAreNamedByTheirSandbox) {
    struct Case {
        const char* what;
        QByteArray flatpakInfo;
        QByteArray cgroup;
        QString exe;
        QString flatpak;
        QString snap;
    };
    const Case cases[] = {
        {"flatpak",
         "[Application]\nname=com.slack.Slack\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n",
         {},
         {},
         "com.slack.Slack",
         {}},
        {"flatpak name in another section",
         "[Instance]\nname=x\n[Application]\n name = org.gimp.GIMP \n",
         {},
         {},
         "org.gimp.GIMP",
         {}},
        {"flatpak without its section", "name=com.slack.Slack\n", {}, {}, {}, {}},
        {"snap scope",
         {},
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.spotify.spotify-6a7c3f0e.scope\n",
         "/snap/core22/1380/usr/bin/python3",
         {},
         "spotify"},
        {"snap service with an instance key",
         {},
         "0::/system.slice/snap.lxd_beta.daemon.service\n",
         {},
         {},
         "lxd_beta"},
        {"snap folder",
         {},
         "0::/user.slice/user-1000.slice/session-2.scope\n",
         "/snap/code/174/usr/share/code/code",
         {},
         "code"},
        {"neither",
         {},
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-snapshot.scope\n",
         "/usr/bin/snap",
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UserProcesses::flatpakAppId(c.flatpakInfo), c.flatpak);
        EXPECT_EQ(UserProcesses::snapName(c.cgroup, c.exe), c.snap);
    }
    EXPECT_EQ(UserProcesses::parseBootTime("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000);
    EXPECT_EQ(UserProcesses::parseBootTime("cpu  1 2 3\nbtime\n"), std::nullopt);
}
