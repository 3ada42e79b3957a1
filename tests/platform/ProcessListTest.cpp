#include "FakeProc.h"
#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/ProcessList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace ProcessList;

namespace {

// A writable /proc stand-in whose processes the test moves between passes.
struct ProcTree : FakeProcDir {
    void put(int pid, const QByteArray& comm, quint64 utime, quint64 stime, quint64 start = 100, qint64 rss = 256) {
        putStat({pid, comm, 'S', 1, 0, utime, stime, start, rss});
    }
    // The executable link and the command line (arguments separated by NULs).
    void program(int pid, const QByteArray& exe, const QByteArray& cmdline) {
        const QString folder = path() + '/' + QString::number(pid);
        QDir().mkpath(folder);
        if (!exe.isEmpty()) { ASSERT_TRUE(QFile::link(QString::fromUtf8(exe), folder + "/exe")); }
        write(QString::number(pid) + "/cmdline", cmdline);
    }
};

const ProcInfo* find(const QVector<ProcInfo>& list, qint32 pid) {
    for (const ProcInfo& p : list)
        if (p.id == pid) return &p;
    return nullptr;
}

}  // namespace

TEST(ProcessList, ParsesCapturedAndAwkwardStatLines) {
    struct Case {
        const char* file;
        qint32 pid;
        const char* comm;
        quint64 utime, stime, start, rss;
    };
    const Case cases[] = {
        {"processlist/proc/5326/stat", 5326, "bash", 23, 53, 49992, 930},
        {"processlist/proc/2/stat", 2, "kthreadd", 0, 0, 22, 0},
        {"processlist/proc/12/stat", 12, "kworker/u32:0-events_unbound", 0, 23, 22, 0},
        // The name holds blanks and parentheses; it ends at the last ")".
        {"processlist/proc/300/stat", 300, "Web (Content) x", 250, 50, 5000, 512},
    };
    for (const Case& c : cases) {
        const auto st = parseStat(readFixture(c.file));
        ASSERT_TRUE(st.has_value()) << c.file;
        EXPECT_EQ(st->pid, c.pid) << c.file;
        EXPECT_EQ(st->comm, QByteArray(c.comm)) << c.file;
        EXPECT_EQ(st->utime, c.utime) << c.file;
        EXPECT_EQ(st->stime, c.stime) << c.file;
        EXPECT_EQ(st->startTime, c.start) << c.file;
        EXPECT_EQ(st->rssPages, c.rss) << c.file;
    }
}

TEST(ProcessList, RejectsMalformedStatLines) {
    const QByteArray full = statLine({9, "ok", 'S', 1, 0, 1, 2, 3, 4});
    EXPECT_TRUE(parseStat(full).has_value());
    const QByteArray bad[] = {
        "",
        "301 (cut) S 1 301 301 0 -1",                            // cut short
        "abc (name) S 1 2 3",                                    // pid not a number
        "9 name S 1 2 3 4 5 6 7 8 9 10 11 12",                   // no parentheses
        QByteArray(full).replace(" 1 2 0 0 20", " x 2 0 0 20"),  // utime malformed
        full.left(full.indexOf(" 1000000 ")),                    // ends before the resident count
    };
    for (const QByteArray& line : bad) EXPECT_FALSE(parseStat(line).has_value()) << line.constData();
    // A negative resident count (never expected) reads as none.
    EXPECT_EQ(parseStat(statLine({9, "neg", 'S', 1, 0, 1, 2, 3, -5}))->rssPages, 0u);
}

TEST(ProcessList, ProgramNamesCompleteTheKernelsCutNames) {
    using namespace Qt::StringLiterals;
    struct Case {
        const char* name;
        QByteArray comm, exe, cmdline;
        QString shown;
    };
    const Case cases[] = {
        {"short name kept", "bash", "/usr/bin/bash", "-bash\0"_ba, "bash"},
        {"short name kept whatever the program", "Web Content", "/usr/lib/firefox-esr/firefox-esr",
         "/usr/lib/firefox-esr/firefox-esr\0-contentproc\0"_ba, "Web Content"},
        {"cut: the executable's name", "gtk-sni-tray-st", "/usr/bin/gtk-sni-tray-standalone",
         "gtk-sni-tray-standalone\0"_ba, "gtk-sni-tray-standalone"},
        {"cut, another user's: argv[0]", "gtk-sni-tray-st", "", "/usr/bin/gtk-sni-tray-standalone\0--panel\0"_ba,
         "gtk-sni-tray-standalone"},
        {"cut, replaced since it started", "gtk-sni-tray-st", "/usr/bin/gtk-sni-tray-standalone (deleted)", "",
         "gtk-sni-tray-standalone"},
        {"cut, title rewritten into argv[0]", "chromium-browse", "",
         "/usr/lib/chromium/chromium-browser --type=renderer --lang=en"_ba, "chromium-browser"},
        {"cut, a name in UTF-8", "\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87-\xd1\x81\xd0\xb5\xd1\x80"_ba,
         "/opt/\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87-\xd1\x81\xd0\xb5\xd1\x80\xd0\xb2\xd0\xb5\xd1\x80"_ba, "",
         QString::fromUtf8("\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87-\xd1\x81\xd0\xb5\xd1\x80\xd0\xb2\xd0\xb5\xd1\x80")},
        {"fifteen and whole", "abcdefghijklmno", "/usr/bin/abcdefghijklmno", "abcdefghijklmno\0"_ba, "abcdefghijklmno"},
        {"a script run through its interpreter", "my-long-script-", "/usr/bin/python3.11",
         "/usr/bin/python3\0/home/u/my-long-script-name.py\0"_ba, "my-long-script-"},
        {"a kernel thread", "kworker/u16:3-e", "", "", "kworker/u16:3-e"},
        {"memfd: argv[0]", "memfd:sealed-91", "/memfd:sealed-91 (deleted)", "/usr/libexec/podman/crun\0--root\0"_ba,
         "crun"},
        {"memfd without a command line", "memfd:sealed-91", "/memfd:sealed-91 (deleted)", "", "memfd:sealed-91"},
        {"a cut name run from a memfd", "container-runti", "/memfd:runc_cloned:/proc/self/exe (deleted)",
         "runc\0init\0"_ba, "runc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(programName(c.comm, c.exe, c.cmdline), c.shown);
    }
}

TEST(ProcessList, ListShowsProgramNamesFromTheTree) {
    ProcTree tree;
    tree.put(40, "gtk-sni-tray-st", 1, 1);
    tree.program(40, "/usr/bin/gtk-sni-tray-standalone", "gtk-sni-tray-standalone\0");
    tree.put(41, "memfd:sealed-91", 1, 1);
    tree.program(41, "/memfd:sealed-91 (deleted)", QByteArray("/usr/bin/xdg-dbus-proxy\0--fd=5\0", 31));
    tree.put(42, "gtk-sni-tray-st", 1, 1);  // gone before its links could be read
    tree.put(43, "bash", 1, 1);
    tree.program(43, "/usr/bin/zsh", "zsh\0");  // a short name is the program's own
    ProcessSampler sampler(tree.path(), 100, 4096);
    QVector<ProcInfo> list = sampler.sample(1.0);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(find(list, 40)->name, "gtk-sni-tray-standalone");
    EXPECT_EQ(find(list, 41)->name, "xdg-dbus-proxy");
    EXPECT_EQ(find(list, 42)->name, "gtk-sni-tray-st");
    EXPECT_EQ(find(list, 43)->name, "bash");

    // A process that renames itself is named anew.
    tree.put(40, "tray-renamed-xx", 2, 1);
    list = sampler.sample(2.0);
    EXPECT_EQ(find(list, 40)->name, "tray-renamed-xx");
}

TEST(ProcessList, CpuPercentFromTickDifference) {
    EXPECT_DOUBLE_EQ(cpuPercent(100, 250, 2.0, 100), 75.0);
    EXPECT_DOUBLE_EQ(cpuPercent(0, 500, 2.0, 100), 250.0);  // several processors
    EXPECT_DOUBLE_EQ(cpuPercent(250, 100, 2.0, 100), 0.0);  // went down: never a wrapped difference
    EXPECT_DOUBLE_EQ(cpuPercent(100, 100, 2.0, 100), 0.0);
    EXPECT_DOUBLE_EQ(cpuPercent(100, 200, 0.0, 100), 0.0);
}

TEST(ProcessList, ListsFixtureTreeInPidOrder) {
    ProcessSampler sampler(fixturePath("processlist/proc"), 100, 4096);
    const QVector<ProcInfo> list = sampler.sample(10.0);
    // 301 is cut short, 302 has no stat (ended), "self" and "net" are no pids.
    QVector<qint32> ids;
    for (const ProcInfo& p : list) ids << p.id;
    EXPECT_EQ(ids, (QVector<qint32>{2, 12, 300, 5326, 12052}));
    const ProcInfo* bash = find(list, 5326);
    ASSERT_NE(bash, nullptr);
    EXPECT_EQ(bash->name, "bash");
    EXPECT_DOUBLE_EQ(bash->memMB, 930 * 4096 / 1048576.0);
    EXPECT_DOUBLE_EQ(find(list, 300)->memMB, 2.0);  // 512 pages of 4 KiB
    EXPECT_EQ(find(list, 300)->name, "Web (Content) x");
    for (const ProcInfo& p : list) EXPECT_EQ(p.cpu, 0.0) << p.id;  // first sighting
}

TEST(ProcessList, RecentLoadBetweenPasses) {
    ProcTree tree;
    tree.put(10, "idle", 5, 5);
    tree.put(11, "busy", 100, 0);
    tree.put(12, "multi", 1000, 0);
    ProcessSampler sampler(tree.path(), 100, 4096);
    sampler.sample(50.0);

    tree.put(11, "busy", 200, 50);   // 150 ticks in 2 s at 100 Hz: 75 %
    tree.put(12, "multi", 1500, 0);  // 500 ticks: 2.5 processors
    tree.put(13, "new", 900, 0);     // first sighting
    const QVector<ProcInfo> list = sampler.sample(52.0);
    ASSERT_EQ(list.size(), 4);
    EXPECT_DOUBLE_EQ(find(list, 10)->cpu, 0.0);
    EXPECT_DOUBLE_EQ(find(list, 11)->cpu, 75.0);
    EXPECT_DOUBLE_EQ(find(list, 12)->cpu, 250.0);
    EXPECT_DOUBLE_EQ(find(list, 13)->cpu, 0.0);

    tree.put(13, "new", 910, 0);
    EXPECT_DOUBLE_EQ(find(sampler.sample(53.0), 13)->cpu, 10.0);
}

TEST(ProcessList, ReusedPidVanishedPidAndCounterGoingDown) {
    ProcTree tree;
    tree.put(20, "old", 500, 0, /*start*/ 100);
    tree.put(21, "steady", 500, 0, 100);
    tree.put(22, "leaves", 500, 0, 100);
    ProcessSampler sampler(tree.path(), 100, 4096);
    sampler.sample(10.0);

    tree.put(20, "reused", 900, 0, /*start*/ 7000);  // same pid, another process
    tree.put(21, "steady", 400, 0, 100);             // counter went down
    tree.remove(22);
    QVector<ProcInfo> list = sampler.sample(12.0);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(find(list, 20)->name, "reused");
    EXPECT_DOUBLE_EQ(find(list, 20)->cpu, 0.0);
    EXPECT_DOUBLE_EQ(find(list, 21)->cpu, 0.0);
    EXPECT_EQ(find(list, 22), nullptr);

    // The reused pid measures from its own first sighting; a pid that comes
    // back after a pass away starts over too.
    tree.put(20, "reused", 1000, 0, 7000);
    tree.put(22, "leaves", 600, 0, 100);
    list = sampler.sample(14.0);
    EXPECT_DOUBLE_EQ(find(list, 20)->cpu, 50.0);
    EXPECT_DOUBLE_EQ(find(list, 22)->cpu, 0.0);
}

TEST(ProcessList, ShortIntervalIsFlooredAndUnreadableRootKeepsBaseline) {
    ProcTree tree;
    tree.put(30, "p", 0, 0);
    ProcessSampler sampler(tree.path(), 100, 4096);
    sampler.sample(1.0);
    tree.put(30, "p", 1, 0);
    // One tick 10 ms later would read as 100 %; the 0.1 s floor gives 10 %.
    EXPECT_DOUBLE_EQ(sampler.sample(1.01).front().cpu, 10.0);

    const QString moved = tree.path() + "-moved";
    ASSERT_TRUE(QDir().rename(tree.path(), moved));
    EXPECT_TRUE(sampler.sample(2.0).isEmpty());
    ASSERT_TRUE(QDir().rename(moved, tree.path()));
    tree.put(30, "p", 101, 0);
    // Measured against the last pass that could read the tree.
    EXPECT_DOUBLE_EQ(sampler.sample(3.01).front().cpu, 50.0);
}

TEST(ProcessList, MetricReaderOverFixtureAndLiveTree) {
    MetricReader fixture(MetricRoots{fixturePath("processlist/proc"), fixturePath("gpu/nodrm")});
    EXPECT_EQ(fixture.topProcesses().size(), 5);

    // This process's CPU clock: the same time the kernel counts for it in
    // /proc, in finer steps.
    auto cpuSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    };
    MetricReader live;
    const double wallBefore1 = monotonicSeconds(), cpuBefore1 = cpuSeconds();
    const QVector<ProcInfo> first = live.topProcesses();
    const double wallAfter1 = monotonicSeconds(), cpuAfter1 = cpuSeconds();
    const ProcInfo* self = find(first, static_cast<qint32>(QCoreApplication::applicationPid()));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->name, QCoreApplication::applicationFilePath().section('/', -1));
    EXPECT_GT(self->memMB, 1.0);
    // The first list is measured over a short baseline of its own; this
    // process slept through it.
    EXPECT_LT(self->cpu, 20.0);

    // Burn 0.3 s of CPU so the second pass has something to measure, however
    // long a busy machine takes to give it.
    volatile double x = 0;
    const double giveUp = monotonicSeconds() + 60;
    while (cpuSeconds() - cpuAfter1 < 0.3 && monotonicSeconds() < giveUp) x = x + 1;
    const double wallBefore2 = monotonicSeconds(), cpuBefore2 = cpuSeconds();
    const QVector<ProcInfo> second = live.topProcesses();
    const double wallAfter2 = monotonicSeconds(), cpuAfter2 = cpuSeconds();
    self = find(second, static_cast<qint32>(QCoreApplication::applicationPid()));
    ASSERT_NE(self, nullptr);
    ASSERT_GE(cpuBefore2 - cpuAfter1, 0.3) << "the machine gave this test no CPU for a minute";
    // The reader measured between a moment inside the first call and one
    // inside the second, whenever the scheduler let it run: what this process
    // used there lies between what it used outside the calls and what it used
    // from the start of the first to the end of the second, over the matching
    // spans of time, give or take the two clock ticks the kernel counts in.
    const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
    const double low = 100.0 * (cpuBefore2 - cpuAfter1 - 2 * tick) / (wallAfter2 - wallBefore1);
    const double high = 100.0 * (cpuAfter2 - cpuBefore1 + 2 * tick) / (wallBefore2 - wallAfter1);
    EXPECT_GE(self->cpu, low - 0.5) << "between " << low << "% and " << high << "% of a core";
    EXPECT_LE(self->cpu, high + 0.5) << "between " << low << "% and " << high << "% of a core";
}

namespace {
// The processes whose stat files this process holds open, from its descriptors' links.
QSet<qint32> heldStatFiles() {
    QSet<qint32> pids;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        static const QRegularExpression stat(QStringLiteral("^/proc/(\\d+)/stat$"));
        if (const auto m = stat.match(target); m.hasMatch()) pids.insert(m.captured(1).toInt());
    }
    return pids;
}
}  // namespace

// On the kernel's /proc each process's stat file stays open between passes;
// the files of processes that ended are closed on the next pass, and all of
// them with the sampler. A process that ended is never listed from its old file.
TEST(ProcessList, KeptStatFilesFollowTheLiveProcesses) {
    if (ProcessSampler::keptFilesLimit() < 64) GTEST_SKIP() << "fewer than 128 open files allowed (ulimit -n)";
    const QSet<qint32> before = heldStatFiles();
    QVector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    auto listed = [](const QVector<ProcInfo>& list, pid_t pid) { return find(list, qint32(pid)) != nullptr; };
    {
        ProcessSampler sampler;
        const QVector<ProcInfo> first = sampler.sample(1.0);
        for (pid_t pid : children) EXPECT_TRUE(listed(first, pid)) << pid;
        EXPECT_GT(sampler.keptFiles(), 0);
        const QSet<qint32> held = heldStatFiles() - before;
        EXPECT_EQ(held.size(), sampler.keptFiles());
        for (pid_t pid : children) EXPECT_TRUE(held.contains(pid)) << pid;

        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        const QVector<ProcInfo> second = sampler.sample(2.0);
        const QSet<qint32> stillHeld = heldStatFiles() - before;
        for (pid_t pid : children) {
            EXPECT_FALSE(listed(second, pid)) << pid;
            EXPECT_FALSE(stillHeld.contains(pid)) << pid;
        }
        EXPECT_EQ(stillHeld.size(), sampler.keptFiles());
        // This process is read from its kept file, afresh: its pass-to-pass figure is there.
        EXPECT_TRUE(listed(second, ::getpid()));
    }
    EXPECT_TRUE((heldStatFiles() - before).isEmpty()) << "the sampler closes its files";
}
