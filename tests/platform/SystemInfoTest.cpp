// Model, processor name, system strings, core layout and serial number from
// captured /proc, /sys and /etc trees.

#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/SystemInfo.h"

#include <QFile>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

MetricRoots rootsOf(const char* tree) {
    const QString base = fixturePath(QStringLiteral("system/") + QLatin1String(tree));
    MetricRoots r;
    r.proc = base + "/proc";
    r.sys = base + "/sys";
    r.etc = base + "/etc";
    return r;
}

std::vector<std::pair<std::string, int>> plain(const QVector<std::pair<QString, int>>& layout) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [label, level] : layout) out.emplace_back(label.toStdString(), level);
    return out;
}

using ::testing::ElementsAre;
using ::testing::Pair;

}  // namespace

TEST(SystemInfoStrings, EachFromItsSource) {
    struct Case {
        const char* tree;
        QString product, brand, versionId;
    };
    const Case cases[] = {
        {"hybrid", "Latitude 7430", "12th Gen Intel(R) Core(TM) i7-1260P", "12"},
        // White space inside the brand collapsed; os-release from /usr/lib.
        {"plain", "MS-7C56", "AMD Ryzen 5 5600X 6-Core Processor", "39"},
        // Device-tree model (ends in a zero byte); the "Hardware" line.
        {"board", "Raspberry Pi 4 Model B Rev 1.4", "BCM2835", ""},
        {"no-such-tree", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        const MetricReader reader(rootsOf(c.tree));
        EXPECT_EQ(reader.productName(), c.product);
        EXPECT_EQ(reader.cpuBrand(), c.brand);
        EXPECT_EQ(reader.osVersionId(), c.versionId);
    }
}

TEST(SystemInfoStrings, LiveMachineReadsItsOwnFiles) {
    // The default roots are the machine's own /proc, /sys and /etc.
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no /proc/cpuinfo on this machine";
    EXPECT_EQ(SystemInfo::readCpuBrand({}), SystemInfo::cpuBrand(cpuinfo.readAll()));
    (void)SystemInfo::productName({});
}

TEST(SystemInfoLayout, HybridLabelsFollowProcessorNumbers) {
    const auto layout = plain(MetricReader(rootsOf("hybrid")).coreLayout());
    ASSERT_EQ(layout.size(), 16u);
    EXPECT_EQ(layout[0], std::make_pair(std::string("Performance core 1"), 0));
    EXPECT_EQ(layout[7], std::make_pair(std::string("Performance core 8"), 0));
    EXPECT_EQ(layout[8], std::make_pair(std::string("Efficiency core 1"), 1));
    EXPECT_EQ(layout[15], std::make_pair(std::string("Efficiency core 8"), 1));
}

TEST(SystemInfoLayout, WithoutASplitOneLevelOfCores) {
    EXPECT_THAT(plain(MetricReader(rootsOf("plain")).coreLayout()),
                ElementsAre(Pair("Core 1", 0), Pair("Core 2", 0), Pair("Core 3", 0), Pair("Core 4", 0)));
    // No /proc/stat: the online list counts.
    EXPECT_EQ(MetricReader(rootsOf("board")).coreLayout().size(), 4);
    // Nothing readable: still one processor.
    EXPECT_THAT(plain(MetricReader(rootsOf("no-such-tree")).coreLayout()), ElementsAre(Pair("Core 1", 0)));
}

TEST(SystemInfoLayout, PureLayout) {
    // Efficiency cores numbered first by the kernel, one offline performance core.
    EXPECT_THAT(plain(SystemInfo::coreLayout({0, 1, 2, 4}, {2, 3, 4}, {0, 1}, 4)),
                ElementsAre(Pair("Efficiency core 1", 1), Pair("Efficiency core 2", 1), Pair("Performance core 1", 0),
                            Pair("Performance core 2", 0)));
    // Only one kind listed is no split.
    EXPECT_THAT(plain(SystemInfo::coreLayout({0, 1}, {0, 1}, {}, 2)),
                ElementsAre(Pair("Core 1", 0), Pair("Core 2", 0)));
    EXPECT_THAT(plain(SystemInfo::coreLayout({}, {}, {}, 0)), ElementsAre(Pair("Core 1", 0)));
}

TEST(SystemInfoLayout, CpuLists) {
    EXPECT_EQ(SystemInfo::parseCpuList("0-3,8,10-11\n"), QVector<int>({0, 1, 2, 3, 8, 10, 11}));
    EXPECT_EQ(SystemInfo::parseCpuList("3,1-2,2\n"), QVector<int>({1, 2, 3}));
    EXPECT_EQ(SystemInfo::parseCpuList("x,4-2,5-,-1,7\n"), QVector<int>({7}));
    EXPECT_EQ(SystemInfo::parseCpuList("0-2147483647"), QVector<int>());
    EXPECT_EQ(SystemInfo::parseCpuList(""), QVector<int>());
}

TEST(SystemInfoCount, LogicalProcessors) {
    EXPECT_EQ(MetricReader(rootsOf("hybrid")).logicalCpuCount(), 16);
    EXPECT_EQ(MetricReader(rootsOf("plain")).logicalCpuCount(), 4);
    EXPECT_EQ(MetricReader(rootsOf("board")).logicalCpuCount(), 4);
    EXPECT_EQ(MetricReader(rootsOf("no-such-tree")).logicalCpuCount(), 0);
}

TEST(SystemInfoSerial, ReadableOrEmpty) {
    EXPECT_EQ(MetricReader(rootsOf("hybrid")).serialNumber(), "H7X2KQ3");
    EXPECT_EQ(MetricReader(rootsOf("plain")).serialNumber(), "");
    EXPECT_EQ(MetricReader(rootsOf("board")).serialNumber(), "");
}

TEST(SystemInfoOsRelease, QuotesAndEscapes) {
    const auto m = SystemInfo::parseOsRelease(readFixture("system/plain/usr/lib/os-release"));
    EXPECT_EQ(m.value("NAME"), "Fedora Linux");
    EXPECT_EQ(m.value("VERSION_ID"), "39");
    EXPECT_EQ(m.value("PRETTY_NAME"), "Fedora Linux 39 (Workstation \"Edition\")");
    const auto odd = SystemInfo::parseOsRelease("# comment\n=x\nBROKEN\nID=\"debian\nEMPTY=\n");
    EXPECT_EQ(odd.value("ID"), "\"debian");
    EXPECT_TRUE(odd.contains("EMPTY"));
    EXPECT_FALSE(odd.contains("BROKEN"));
}
