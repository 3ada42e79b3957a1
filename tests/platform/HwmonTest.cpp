// Fans and temperatures read from captured hwmon and thermal-zone trees.

#include "TestUtil.h"

#include "metrics/HwmonFans.h"
#include "metrics/HwmonTemps.h"
#include "platform/Hwmon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

QString tree(const char* name) { return fixturePath(QStringLiteral("hwmon/") + QLatin1String(name)); }

std::vector<std::pair<std::string, double>> asPairs(const QVector<TempSensor>& sensors) {
    std::vector<std::pair<std::string, double>> out;
    for (const TempSensor& s : sensors) out.emplace_back(s.name.toStdString(), s.value);
    return out;
}

std::vector<std::tuple<int, double, double, double>> asTuples(const QVector<FanInfo>& fans) {
    std::vector<std::tuple<int, double, double, double>> out;
    for (const FanInfo& f : fans) out.emplace_back(f.id, f.rpm, f.min, f.max);
    return out;
}

// What the store's CPU temperature and the Sensors page summaries look for.
int countKind(const QVector<TempSensor>& sensors, SensorKind kind) {
    int n = 0;
    for (const TempSensor& s : sensors) n += s.kind == kind ? 1 : 0;
    return n;
}

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::Pair;

}  // namespace

TEST(HwmonTemps, LaptopTreeNamesEverySensorForItsPage) {
    const QVector<TempSensor> temps = HwmonTemps(tree("laptop")).read();
    // Sorted by name; the NVMe channel reading 65261 °C, the ThinkPad channel
    // reading 0 and the coretemp channel that fails to read are gone; the ACPI
    // zone and the package zone are not read twice.
    EXPECT_THAT(asPairs(temps),
                ElementsAre(Pair("Battery gas gauge", DoubleEq(29.5)), Pair("CPU tdie Core 0", DoubleEq(50)),
                            Pair("CPU tdie Core 1", DoubleEq(54)), Pair("CPU tdie Package id 0", DoubleEq(52)),
                            Pair("INT3400 Thermal", DoubleEq(20)), Pair("NAND nvme0 Composite", DoubleEq(38.85)),
                            Pair("NAND nvme0 Sensor 1", DoubleEq(40.85)), Pair("acpitz", DoubleEq(45)),
                            Pair("pch_cannonlake", DoubleEq(47)), Pair("thinkpad 1", DoubleEq(51))));
    // The CPU temperature averages the die and board sensors of the CPU: only the die sensors here.
    EXPECT_EQ(countKind(temps, SensorKind::cpuDie), 3);
    EXPECT_EQ(countKind(temps, SensorKind::cpuBoard), 0);
    EXPECT_EQ(countKind(temps, SensorKind::drive), 2);
    EXPECT_EQ(countKind(temps, SensorKind::battery), 1);
    EXPECT_EQ(countKind(temps, SensorKind::other), 4);
}

TEST(HwmonTemps, DesktopTreeSkipsOffsetTctlAndKeepsDrivesApart) {
    const QVector<TempSensor> temps = HwmonTemps(tree("desktop")).read();
    EXPECT_THAT(asPairs(temps),
                ElementsAre(Pair("CPU Tdie", DoubleEq(48)), Pair("CPU tdie Tccd1", DoubleEq(46)),
                            Pair("NAND nvme0 Composite", DoubleEq(35)), Pair("NAND nvme1 Composite", DoubleEq(45)),
                            Pair("amdgpu edge", DoubleEq(40)), Pair("amdgpu junction", DoubleEq(45)),
                            Pair("w83627ehf", DoubleEq(33))));
    EXPECT_EQ(countKind(temps, SensorKind::cpuDie), 2);
    EXPECT_EQ(countKind(temps, SensorKind::drive), 2);
    EXPECT_EQ(countKind(temps, SensorKind::other), 3);
}

TEST(HwmonTemps, ZoneAlsoRegisteredWithHwmonIsReadOnce) {
    // hwmon calls the "cpu-thermal" zone "cpu_thermal".
    EXPECT_THAT(asPairs(HwmonTemps(tree("sbc")).read()), ElementsAre(Pair("CPU tdie", DoubleEq(55.017))));
}

TEST(HwmonTemps, MachineWithoutSensorsReadsEmpty) {
    EXPECT_TRUE(HwmonTemps(tree("none")).read().isEmpty());
    EXPECT_TRUE(HwmonTemps(tree("no-such-tree")).read().isEmpty());
}

TEST(HwmonAverage, SameNamesAveragedInvalidReadingsDropped) {
    struct Case {
        const char* what;
        QVector<Hwmon::Reading> in;
        std::vector<std::pair<std::string, double>> out;
    };
    const std::vector<Case> cases = {
        {"three alike", {{"PMU tdie", 40}, {"PMU tdie", 42}, {"PMU tdie", 44}}, {{"PMU tdie", 42}}},
        {"bounds are exclusive",
         {{"A", 150}, {"B", 0}, {"C", -5}, {"D", 149.9}, {"E", 0.1}},
         {{"D", 149.9}, {"E", 0.1}}},
        {"only valid readings count", {{"A", 60}, {"A", 200}, {"A", 40}}, {{"A", 50}}},
        {"sorted whatever the input order", {{"b", 1}, {"B", 2}, {"a", 3}}, {{"B", 2}, {"a", 3}, {"b", 1}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = asPairs(Hwmon::averageByName(c.in));
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.out[i].first);
            EXPECT_DOUBLE_EQ(got[i].second, c.out[i].second);
        }
    }
}

TEST(HwmonNames, EachKindCarriesItsToken) {
    struct Case {
        Hwmon::Chip chip;
        QString label;
        int index, unlabelled;
        QString name;
        SensorKind kind;
    };
    const auto chip = [](const char* name, const char* device = "", const char* type = "") {
        Hwmon::Chip c;
        c.name = QString::fromLatin1(name);
        c.deviceName = QString::fromLatin1(device);
        c.deviceType = QString::fromLatin1(type);
        return c;
    };
    const std::vector<Case> cases = {
        {chip("coretemp"), "Core 3", 5, 0, "CPU tdie Core 3", SensorKind::cpuDie},
        {chip("k10temp"), "Tdie", 2, 0, "CPU Tdie", SensorKind::cpuDie},
        {chip("zenpower"), "Tctl", 1, 0, "CPU tdie Tctl", SensorKind::cpuDie},
        {chip("cpu_thermal"), "", 1, 1, "CPU tdie", SensorKind::cpuDie},
        {chip("nvme", "nvme2"), "Composite", 1, 0, "NAND nvme2 Composite", SensorKind::drive},
        {chip("nvme"), "", 1, 1, "NAND", SensorKind::drive},
        {chip("BAT1"), "", 1, 1, "Battery gas gauge", SensorKind::battery},
        {chip("bq27500_0", "bq27500-0", "Battery"), "", 1, 1, "Battery gas gauge", SensorKind::battery},
        {chip("acpitz"), "", 2, 3, "acpitz 2", SensorKind::other},
        {chip("amdgpu"), "mem", 3, 0, "amdgpu mem", SensorKind::other},
        {chip("nct6775"), "CPUTIN", 2, 0, "nct6775 CPUTIN", SensorKind::cpuBoard},
        {chip(""), "", 1, 1, "Sensor", SensorKind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString name = Hwmon::sensorName(c.chip, c.label, c.index, c.unlabelled);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(Hwmon::sensorKind(c.chip, name), c.kind);
    }

    EXPECT_EQ(Hwmon::zoneName("x86_pkg_temp"), "CPU tdie Package");
    EXPECT_EQ(Hwmon::zoneName("cpu-thermal"), "CPU tdie");
    EXPECT_EQ(Hwmon::zoneName("cpu0-thermal"), "CPU tdie cpu0-thermal");
    EXPECT_EQ(Hwmon::zoneName("acpitz"), "acpitz");
    EXPECT_EQ(Hwmon::zoneKind("x86_pkg_temp"), SensorKind::cpuDie);
    EXPECT_EQ(Hwmon::zoneKind("cpu0-thermal"), SensorKind::cpuDie);
    EXPECT_EQ(Hwmon::zoneKind("acpitz"), SensorKind::other);
}

TEST(HwmonParse, IntegersOnly) {
    EXPECT_EQ(Hwmon::parseInteger("45000\n"), 45000);
    EXPECT_EQ(Hwmon::parseInteger("-128000\n"), -128000);
    EXPECT_EQ(Hwmon::parseInteger(""), std::nullopt);
    EXPECT_EQ(Hwmon::parseInteger("N/A\n"), std::nullopt);
    EXPECT_EQ(Hwmon::parseInteger("45.5"), std::nullopt);
}

TEST(HwmonFans, ThinkPadFanWithoutLimits) {
    const auto fans = HwmonFans::open(tree("laptop"));
    ASSERT_NE(fans, nullptr);
    EXPECT_THAT(asTuples(fans->fans()), ElementsAre(std::make_tuple(0, 2650.0, 0.0, 0.0)));
}

TEST(HwmonFans, FansInChipNumberOrderUnreadableSpeedIsZero) {
    const auto fans = HwmonFans::open(tree("desktop"));
    ASSERT_NE(fans, nullptr);
    // hwmon3 (two fans, the second unreadable) before hwmon6 (files under
    // device/) before hwmon10, although "hwmon10" sorts first as text.
    EXPECT_THAT(asTuples(fans->fans()),
                ElementsAre(std::make_tuple(0, 850.0, 200.0, 0.0), std::make_tuple(1, 0.0, 300.0, 1800.0),
                            std::make_tuple(2, 1500.0, 0.0, 0.0), std::make_tuple(3, 1200.0, 0.0, 3300.0)));
}

TEST(HwmonFans, NoControllerWithoutFans) {
    EXPECT_EQ(HwmonFans::open(tree("sbc")), nullptr);
    EXPECT_EQ(HwmonFans::open(tree("none")), nullptr);
    EXPECT_EQ(HwmonFans::open(tree("no-such-tree")), nullptr);
}
