#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/KernelCounters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace KernelCounters;

TEST(KernelCounters, CpuTicksBetweenTwoReads) {
    const auto a = parseCpuTicks(readFixture("kernel/stat.1"));
    const auto b = parseCpuTicks(readFixture("kernel/stat.2"));
    ASSERT_EQ(a.size(), 8);
    ASSERT_EQ(b.size(), 8);
    const CPUSample s = cpuBetween(a, b);
    const double cores[] = {1.0, 1.0, 0.0, 0.5, 0.0, 0.0, 0.25, 0.25};
    ASSERT_EQ(s.cores.size(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(s.cores[i], cores[i]) << "core " << i;
    EXPECT_DOUBLE_EQ(s.total, 600.0 / 1400.0);
    EXPECT_DOUBLE_EQ(s.user, 450.0 / 1400.0) << "nice counts as user";
    EXPECT_DOUBLE_EQ(s.system, 150.0 / 1400.0) << "irq and softirq count as system";
}

TEST(KernelCounters, CpuFirstReadAndNoAdvance) {
    const auto a = parseCpuTicks(readFixture("kernel/stat.1"));
    const CPUSample first = cpuBetween({}, a);
    EXPECT_EQ(first.cores, QVector<double>(8, 0.0));
    EXPECT_EQ(first.total, 0);
    const CPUSample same = cpuBetween(a, a);
    EXPECT_EQ(same.total, 0);
    EXPECT_EQ(same.cores, QVector<double>(8, 0.0));
    EXPECT_TRUE(parseCpuTicks("garbage\ncpu\ncpux 1 2 3\n").isEmpty());
}

TEST(KernelCounters, ReaderKeepsItsBaseline) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("proc");
    auto put = [&](const QString& fixture) {
        QFile::remove(dir.path() + "/proc/stat");
        QFile::copy(fixturePath(fixture), dir.path() + "/proc/stat");
    };
    MetricRoots roots;
    roots.proc = dir.path() + "/proc";
    MetricReader reader(roots);
    put("kernel/stat.1");
    EXPECT_EQ(reader.cpu().total, 0) << "first call only sets the baseline";
    put("kernel/stat.2");
    EXPECT_NEAR(reader.cpu().total, 600.0 / 1400.0, 1e-12);
    QFile::remove(dir.path() + "/proc/stat");
    const CPUSample missing = reader.cpu();
    EXPECT_EQ(missing.total, 0);
    EXPECT_TRUE(missing.cores.isEmpty());
}

TEST(KernelCounters, Meminfo) {
    const QByteArray text =
        "MemTotal:       16000000 kB\nMemFree:         2000000 kB\nMemAvailable:    9000000 kB\n"
        "Buffers:          100000 kB\nCached:          6000000 kB\nSwapTotal:       4000000 kB\n"
        "SwapFree:        3000000 kB\nKernelStack:       20000 kB\nPageTables:        80000 kB\n"
        "SUnreclaim:       400000 kB\nZswap:             500000 kB\n";
    const MemInfo m = parseMeminfo(text);
    ASSERT_TRUE(m.ok);
    EXPECT_DOUBLE_EQ(m.mem.total, 16000000 * 1024.0);
    EXPECT_DOUBLE_EQ(m.mem.free, 2000000 * 1024.0);
    EXPECT_DOUBLE_EQ(m.mem.wired, 500000 * 1024.0);
    EXPECT_DOUBLE_EQ(m.mem.compressed, 500000 * 1024.0);
    EXPECT_DOUBLE_EQ(m.mem.app, (16000000 - 9000000 - 500000 - 500000) * 1024.0);
    EXPECT_DOUBLE_EQ(m.mem.used, (16000000 - 9000000) * 1024.0);
    EXPECT_DOUBLE_EQ(m.swapUsed, 1000000 * 1024.0);

    const MemInfo real = parseMeminfo(readFixture("kernel/meminfo"));
    ASSERT_TRUE(real.ok);
    EXPECT_GT(real.mem.total, 0);
    EXPECT_LE(real.mem.used, real.mem.total);
    EXPECT_GE(real.mem.app, 0);

    EXPECT_FALSE(parseMeminfo("MemFree: 12 kB\n").ok);
    EXPECT_FALSE(parseMeminfo("").ok);
    // More kernel memory than the kernel says is in use never yields negative app memory.
    const MemInfo odd = parseMeminfo("MemTotal: 100 kB\nMemAvailable: 90 kB\nSUnreclaim: 50 kB\n");
    EXPECT_EQ(odd.mem.app, 0);
}

TEST(KernelCounters, UnreadableMeminfoShowsInstalledMemoryAllFree) {
    const double installed = 8.0 * 1024 * 1024 * 1024;
    const double parsedTotal = parseMeminfo(readFixture("kernel/meminfo")).mem.total;
    struct Case {
        const char* what;
        QString root;
        InstalledMemory fallback;
        bool ok;
        double total;
    };
    const Case cases[] = {
        {"readable: the fallback is not asked", fixturePath("kernel"), [] { return -1.0; }, true, parsedTotal},
        {"no MemTotal line", fixturePath("kernel/nototal"), [=] { return installed; }, false, installed},
        {"no meminfo at all", fixturePath("kernel/absent"), [=] { return installed; }, false, installed},
        {"fixture root without a fallback knows nothing", fixturePath("kernel/absent"), {}, false, 0},
        {"a fallback that fails gives 0, not garbage", fixturePath("kernel/absent"), [] { return std::nan(""); }, false,
         0},
        {"a negative fallback gives 0", fixturePath("kernel/absent"), [] { return -5.0; }, false, 0},
    };
    for (const Case& c : cases) {
        const MemInfo m = readMeminfo(c.root, c.fallback);
        EXPECT_EQ(m.ok, c.ok) << c.what;
        EXPECT_DOUBLE_EQ(m.mem.total, c.total) << c.what;
        if (c.ok) continue;
        EXPECT_DOUBLE_EQ(m.mem.free, c.total) << c.what;
        EXPECT_EQ(m.mem.used, 0) << c.what;
        EXPECT_EQ(m.mem.app, 0) << c.what;
        EXPECT_EQ(m.mem.wired, 0) << c.what;
        EXPECT_EQ(m.mem.compressed, 0) << c.what;
        EXPECT_EQ(m.swapUsed, 0) << c.what;
    }
}

TEST(KernelCounters, InstalledMemoryOfThisMachineMatchesMeminfo) {
    const double installed = installedMemory();
    ASSERT_GT(installed, 0);
    const MemInfo live = parseMeminfo(readFile("/proc/meminfo"));
    if (!live.ok) GTEST_SKIP() << "no readable /proc/meminfo here";
    // Both count the same pages; allow for memory plugged in between the reads.
    EXPECT_NEAR(installed, live.mem.total, 64.0 * 1024 * 1024);
}

TEST(KernelCounters, Pressure) {
    const std::pair<const char*, int> cases[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 1},
        {"some avg10=12.50 avg60=0.00 avg300=0.00 total=9\nfull avg10=1.00 avg60=0.00 avg300=0.00 total=1\n", 2},
        {"some avg10=40.00 avg60=0.00 avg300=0.00 total=9\nfull avg10=8.00 avg60=0.00 avg300=0.00 total=1\n", 4},
        {"", 0},
        {"nonsense\n", 0},
    };
    for (const auto& [text, level] : cases) EXPECT_EQ(parsePressure(text), level) << text;
}

TEST(KernelCounters, NetworkBytesCountPhysicalAndTunnelLinksOnly) {
    const auto [rx, tx] = parseNetDev(readFixture("kernel/netdev"));
    EXPECT_EQ(rx, 1000000ull + 5000000000ull + 40ull) << "eth0 + wlan0 + wg0; lo, docker0 and veth left out";
    EXPECT_EQ(tx, 200000ull + 300000ull + 60ull);
    const std::pair<const char*, bool> names[] = {
        {"lo", false},  {"eth0", true}, {"enp3s0", true}, {"wlan0", true},    {"wlp2s0", true},   {"wwan0", true},
        {"tun0", true}, {"wg0", true},  {"ppp0", true},   {"docker0", false}, {"br-1a2b", false}, {"veth12", false}};
    for (const auto& [n, counted] : names) EXPECT_EQ(isCountedInterface(n), counted) << n;
    EXPECT_EQ(parseNetDev(""), (std::pair<quint64, quint64>{0, 0}));
    // The same interfaces one by one, for the per-interface counters.
    EXPECT_EQ(parseNetDevPerInterface(readFixture("kernel/netdev")),
              (QVector<NamedBytes>{{"eth0", 1000000, 200000}, {"wlan0", 5000000000ull, 300000}, {"wg0", 40, 60}}));
    EXPECT_TRUE(parseNetDevPerInterface("").isEmpty());
}

TEST(KernelCounters, Battery) {
    const auto dis = readBattery(fixturePath("kernel/ps-discharging"));
    ASSERT_TRUE(dis.has_value());
    EXPECT_EQ(dis->percent, 57);
    EXPECT_FALSE(dis->charging);
    EXPECT_FALSE(dis->onAC);
    EXPECT_EQ(dis->minutes, 180) << "30 Wh at 10 W";

    const auto chg = readBattery(fixturePath("kernel/ps-charging"));
    ASSERT_TRUE(chg.has_value());
    EXPECT_EQ(chg->percent, 80) << "a mouse's battery is not the machine's";
    EXPECT_TRUE(chg->charging);
    EXPECT_TRUE(chg->onAC);
    EXPECT_EQ(chg->minutes, 30) << "1 Ah to go at 2 A";

    EXPECT_FALSE(readBattery(fixturePath("kernel/ps-none")).has_value());
    EXPECT_FALSE(readBattery("/nonexistent/power_supply").has_value());
}

TEST(KernelCounters, BatteryTimesFromTheKernel) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("BAT0");
    auto put = [&](const char* name, const char* value) {
        QFile f(dir.path() + "/BAT0/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(value);
    };
    put("type", "Battery\n");
    put("capacity", "42\n");
    put("status", "Discharging\n");
    put("time_to_empty_now", "0\n");
    EXPECT_EQ(readBattery(dir.path())->minutes, 0) << "a reported 0 stays 0";
    put("time_to_empty_now", "-60\n");
    EXPECT_FALSE(readBattery(dir.path())->minutes.has_value()) << "a negative estimate is none";
    put("time_to_empty_now", "n/a\n");
    put("energy_now", "50000000\n");
    put("power_now", "1\n");
    const auto slow = readBattery(dir.path());
    ASSERT_TRUE(slow.has_value());
    EXPECT_FALSE(slow->minutes.has_value()) << "an estimate of millions of years is none, not a wrapped int";
    put("capacity", "nan\n");
    EXPECT_FALSE(readBattery(dir.path()).has_value()) << "a capacity that is not a finite number: passed over";
    put("capacity", "n/a\n");
    EXPECT_FALSE(readBattery(dir.path()).has_value()) << "no number under capacity: passed over";
}

TEST(KernelCounters, LoadUptimeAndMounts) {
    EXPECT_EQ(parseLoadavg("0.52 0.58 0.59 1/467 2103\n"), (std::array<double, 3>{0.52, 0.58, 0.59}));
    EXPECT_EQ(parseLoadavg(""), (std::array<double, 3>{0, 0, 0}));
    EXPECT_DOUBLE_EQ(parseUptime("350735.47 234388.90\n"), 350735.47);
    const QByteArray mounts = "sysfs /sys sysfs rw 0 0\n/dev/vda1 / ext4 rw,relatime 0 0\noverlay / overlay rw 0 0\n";
    EXPECT_EQ(fileSystemType(mounts), "overlay") << "the last mount on / is the one in force";
    EXPECT_EQ(fileSystemType("/dev/sda1 /boot vfat rw 0 0\n"), "");
    const auto [used, total] = diskSpace("/");
    EXPECT_GT(total, 0);
    EXPECT_LE(used, total);
    EXPECT_EQ(diskSpace("/definitely/not/here"), (std::pair<double, double>{0, 0}));
}
