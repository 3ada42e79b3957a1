#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/DiskStats.h"

#include <gtest/gtest.h>

using namespace DiskStats;

TEST(DiskStats, WholePhysicalDevicesOnly) {
    // loop0, dm-0 and zram0 have no device link; "!" stands for "/" in sysfs names.
    const QSet<QString> devices = wholeDevices(fixturePath("diskio/sys/block"));
    EXPECT_EQ(devices, (QSet<QString>{"vda", "nvme0n1", "cciss/c0d0"}));
    EXPECT_TRUE(wholeDevices(fixturePath("diskio/missing")).isEmpty());
}

TEST(DiskStats, SumsSectorsOfChosenDevices) {
    const QByteArray text = readFixture("diskio/diskstats");
    const auto [r, w] = parseDiskstats(text, {"vda", "nvme0n1", "cciss/c0d0"});
    // Partitions (vda1, nvme0n1p1), virtual devices, short lines (vdb) and
    // the malformed second vda line add nothing.
    EXPECT_EQ(r, (1000u + 8u + 1u) * 512u);
    EXPECT_EQ(w, (2000u + 16u + 2u) * 512u);
    EXPECT_EQ(parseDiskstats(text, {}), (std::pair<quint64, quint64>{0, 0}));
    EXPECT_EQ(parseDiskstats(QByteArray(), {"vda"}), (std::pair<quint64, quint64>{0, 0}));

    // One by one, for the per-disk counters: the same lines.
    EXPECT_EQ(parseDiskstatsPerDevice(text, {"vda", "nvme0n1", "cciss/c0d0"}),
              (QVector<NamedBytes>{{"vda", 1000u * 512u, 2000u * 512u},
                                   {"nvme0n1", 8u * 512u, 16u * 512u},
                                   {"cciss/c0d0", 1u * 512u, 2u * 512u}}));

    const auto captured = parseDiskstats(readFixture("diskio/diskstats-captured"), {"vda"});
    EXPECT_EQ(captured.first, 2671218ull * 512);
    EXPECT_EQ(captured.second, 5400552ull * 512);
}

TEST(DiskStats, MetricReaderOverFixtureTrees) {
    MetricReader fixture(MetricRoots{fixturePath("diskio"), fixturePath("diskio/sys")});
    EXPECT_EQ(fixture.diskIO(), (std::pair<quint64, quint64>{1009u * 512u, 2018u * 512u}));
    EXPECT_EQ(fixture.diskBytesPerDevice().size(), 3);

    MetricReader noSys(MetricRoots{fixturePath("diskio"), fixturePath("diskio/missing")});
    EXPECT_EQ(noSys.diskIO(), (std::pair<quint64, quint64>{0, 0}));
}

TEST(DiskStats, LiveReaderCountsThisMachinesDisks) {
    if (wholeDevices("/sys/block").isEmpty()) GTEST_SKIP() << "no physical disk in /sys/block here";
    // Every disk has been read from since boot, if only for its partition table.
    EXPECT_GT(MetricReader().diskIO().first, 0u);
}
