#include "ProcTree.h"

#include "devmode/DevSampler.h"

#include <gtest/gtest.h>

namespace {
DevSampler::Options opts(const ProcTree& t, int cores = 4) {
    DevSampler::Options o;
    o.procRoot = t.proc();
    o.sysRoot = t.sys();
    o.uid = 4242;
    o.cores = cores;
    o.ticksPerSecond = 100;
    return o;
}

const DevProc* find(const QVector<DevProc>& list, qint32 pid) {
    for (const auto& p : list)
        if (p.id == pid) return &p;
    return nullptr;
}
}  // namespace

TEST(DevSampler, ListsOnlyTheUsersProcessesWithTheirMeasures) {
    ProcTree t;
    t.add({.pid = 1, .exe = "/sbin/init", .uid = 4242});
    t.add({.pid = 40,
           .exe = "/usr/bin/node",
           .comm = "node",
           .uid = 4242,
           .rssAnonKB = 300 * 1024 - 100,
           .swapKB = 100,
           .args = {"node", "server.js"}});
    t.add({.pid = 41, .exe = "/usr/bin/Xorg", .uid = 0});
    t.add({.pid = 42, .comm = "kworker-ish", .uid = 4242, .state = 'T'});
    t.add({.pid = 43, .exe = "/usr/lib/app/app (deleted)", .uid = 4242, .ppid = 40, .startTime = 77});
    DevSampler s(opts(t));
    const auto list = s.procs(100.0);
    ASSERT_EQ(list.size(), 3);  // pid 1 and another user's process never appear
    const DevProc* node = find(list, 40);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name, "node");
    EXPECT_EQ(node->path, "/usr/bin/node");
    EXPECT_DOUBLE_EQ(node->ramMB, 300);  // RssAnon + VmSwap
    EXPECT_FALSE(node->stopped);
    EXPECT_EQ(node->cmdline, "node server.js");
    const DevProc* nameless = find(list, 42);
    ASSERT_TRUE(nameless);
    EXPECT_EQ(nameless->path, "");
    EXPECT_EQ(nameless->name, "kworker-ish");  // the short name when the program is unknown
    EXPECT_TRUE(nameless->stopped);
    const DevProc* deleted = find(list, 43);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->path, "/usr/lib/app/app");
    EXPECT_EQ(deleted->name, "app");
    EXPECT_EQ(deleted->ppid, 40);
    EXPECT_EQ(deleted->startTime, 77u);
}

// Captured from a live `sleep`: stat said 425 resident pages while statm said
// 452 resident, 425 shared, so the anonymous 27 pages exist only in statm.
TEST(DevSampler, SmallProcessesKeepTheirAnonymousMemoryWhenStatLags) {
    ProcTree t;
    const quint64 pageKB = quint64(sysconf(_SC_PAGESIZE)) / 1024;
    t.add({.pid = 60, .exe = "/usr/bin/node", .rssAnonKB = 27 * pageKB, .statRssLag = 27});
    DevSampler s(opts(t));
    const auto list = s.procs(100.0);
    const DevProc* node = find(list, 60);
    ASSERT_TRUE(node);
    EXPECT_DOUBLE_EQ(node->ramMB, double(27 * pageKB) / 1024.0);
}

TEST(DevSampler, RatesComeFromTheDifferenceBetweenPasses) {
    ProcTree t;
    t.add({.pid = 50, .exe = "/usr/bin/node", .ticks = 100});
    t.add({.pid = 51, .exe = "/usr/bin/vite", .ticks = 100, .startTime = 5});
    DevSampler s(opts(t));
    // The first pass has no baseline.
    for (const auto& p : s.procs(10.0)) {
        EXPECT_EQ(p.cpu, 0);
        EXPECT_EQ(p.watts, 0);
    }
    // 30 ticks (0.3 s) over 3 s: 10 %. Pid 51 now names another process (another start time).
    t.add({.pid = 50, .exe = "/usr/bin/node", .ticks = 130});
    t.add({.pid = 51, .exe = "/usr/bin/vite", .ticks = 900, .startTime = 6});
    auto list = s.procs(13.0);
    EXPECT_NEAR(find(list, 50)->cpu, 10.0, 1e-9);
    EXPECT_EQ(find(list, 51)->cpu, 0);
    // 50 ms apart: divided by 0.2 s, not 0.05 s. 5 ticks = 50 ms -> 25 %.
    t.add({.pid = 50, .exe = "/usr/bin/node", .ticks = 135});
    list = s.procs(13.05);
    EXPECT_NEAR(find(list, 50)->cpu, 25.0, 1e-9);
    // A counter that went down measures nothing.
    t.add({.pid = 50, .exe = "/usr/bin/node", .ticks = 10});
    list = s.procs(16.05);
    EXPECT_EQ(find(list, 50)->cpu, 0);
}

TEST(DevSampler, WattsShareOutTheMachinesPower) {
    struct Case {
        const char* what;
        std::function<void(ProcTree&)> setUp;
        DevSampler::PowerSource source;
        double watts;  // of a process busy for 0.3 s of 3 s on 4 cores
    };
    const Case cases[] = {
        // No counter, no battery: 5 W per fully busy core; 10 % of one core is 0.5 W.
        {"per core", [](ProcTree&) {}, DevSampler::PowerSource::perCore, 0.5},
        // Battery discharging at 12 W: a tenth of one core of four is 1/40 of it.
        {"battery power_now",
         [](ProcTree& t) {
             t.write("sys/class/power_supply/BAT0/type", "Battery\n");
             t.write("sys/class/power_supply/BAT0/status", "Discharging\n");
             t.write("sys/class/power_supply/BAT0/power_now", "12000000\n");
         },
         DevSampler::PowerSource::battery, 0.3},
        {"battery current x voltage",
         [](ProcTree& t) {
             t.write("sys/class/power_supply/BAT0/type", "Battery\n");
             t.write("sys/class/power_supply/BAT0/status", "Discharging\n");
             t.write("sys/class/power_supply/BAT0/current_now", "1000000\n");
             t.write("sys/class/power_supply/BAT0/voltage_now", "12000000\n");
         },
         DevSampler::PowerSource::battery, 0.3},
        // Charging: the battery says nothing about the machine's draw.
        {"battery charging",
         [](ProcTree& t) {
             t.write("sys/class/power_supply/BAT0/type", "Battery\n");
             t.write("sys/class/power_supply/BAT0/status", "Charging\n");
             t.write("sys/class/power_supply/BAT0/power_now", "12000000\n");
         },
         DevSampler::PowerSource::perCore, 0.5},
        // RAPL: 60 J over 3 s = 20 W for the package.
        {"rapl", [](ProcTree& t) { t.write("sys/class/powercap/intel-rapl:0/energy_uj", "1000000\n"); },
         DevSampler::PowerSource::rapl, 0.5},
    };
    for (const auto& c : cases) {
        ProcTree t;
        c.setUp(t);
        t.add({.pid = 60, .exe = "/usr/bin/node", .ticks = 100});
        DevSampler s(opts(t, 4));
        s.procs(10.0);
        t.add({.pid = 60, .exe = "/usr/bin/node", .ticks = 130});
        if (c.source == DevSampler::PowerSource::rapl)
            t.write("sys/class/powercap/intel-rapl:0/energy_uj", "61000000\n");
        const auto list = s.procs(13.0);
        EXPECT_EQ(s.lastPowerSource(), c.source) << c.what;
        EXPECT_NEAR(list.front().watts, c.watts, 1e-9) << c.what;
    }
}

TEST(DevSampler, BrowserHelpersAreNamedFromTheirArguments) {
    struct Case {
        QStringList args;
        const char* suffix;
    };
    const Case cases[] = {
        {{"/opt/google/chrome/chrome", "--type=renderer", "--lang=en"}, "(Renderer)"},
        {{"/opt/google/chrome/chrome", "--type=gpu-process"}, "(GPU)"},
        {{"/opt/google/chrome/chrome", "--type=ppapi"}, "(Plugin)"},
        {{"/opt/google/chrome/chrome", "--type=utility", "--utility-sub-type=network.mojom.NetworkService"}, ""},
        {{"/opt/google/chrome/chrome"}, ""},
        {{"/usr/lib/firefox-esr/firefox-esr", "-contentproc", "-childID", "1", "-isForBrowser", "12", "true", "tab"},
         "(Renderer)"},
        {{"/usr/lib/firefox-esr/firefox-esr", "-contentproc", "-parentBuildID", "1", "socket"}, ""},
        {{"/usr/bin/vim", "tab"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DevSampler::helperSuffix(c.args), c.suffix) << c.args.join(' ').toStdString();

    ProcTree t;
    t.add({.pid = 70, .exe = "/opt/google/chrome/chrome", .args = {"/opt/google/chrome/chrome", "--type=renderer"}});
    DevSampler s(opts(t));
    EXPECT_EQ(s.procs(1.0).front().name, "chrome (Renderer)");
}

TEST(DevSampler, ProgramsAreReadAgainAfterAnExecAndMemoryFollowsTheResidentCount) {
    ProcTree t;
    t.add({.pid = 80, .exe = "/usr/bin/bash", .comm = "bash", .rssAnonKB = 100 * 1024, .args = {"bash"}});
    t.add({.pid = 81, .exe = "/usr/bin/node", .comm = "node", .uid = 0});
    DevSampler s(opts(t));
    auto list = s.procs(1.0);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].name, "bash");
    EXPECT_DOUBLE_EQ(list[0].ramMB, 100);
    // Same pid and start time, another program: its short name changed with it.
    t.add({.pid = 80, .exe = "/usr/bin/node", .comm = "node", .rssAnonKB = 200 * 1024, .args = {"node", "x.js"}});
    list = s.procs(4.0);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].name, "node");
    EXPECT_EQ(list[0].cmdline, "node x.js");
    EXPECT_DOUBLE_EQ(list[0].ramMB, 200);
    // Memory grows between the reads of the slower files: the resident count follows it.
    t.add({.pid = 80, .exe = "/usr/bin/node", .comm = "node", .rssAnonKB = 300 * 1024, .args = {"node", "x.js"}});
    list = s.procs(7.0);
    EXPECT_DOUBLE_EQ(list[0].ramMB, 300);
}
