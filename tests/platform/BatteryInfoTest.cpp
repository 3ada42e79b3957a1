#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/BatteryInfo.h"

#include <gtest/gtest.h>

using namespace BatteryInfo;

TEST(BatteryInfo, ChargeReportingBattery) {
    // BAT0 reports µAh and an unsigned current while discharging; the
    // peripheral's battery and the AC adapter are passed over.
    const BatteryDetail d = readDetail(fixturePath("battery/charge/class/power_supply"));
    EXPECT_EQ(d.cycles, 412);
    EXPECT_EQ(d.design, 5103);
    EXPECT_EQ(d.maxCap, 4382);
    EXPECT_DOUBLE_EQ(d.health, 4382.0 / 5103.0);
    EXPECT_DOUBLE_EQ(d.tempC, 30.5);
    EXPECT_DOUBLE_EQ(d.voltage, 12.0);
    EXPECT_DOUBLE_EQ(d.amperage, -1.5);
    EXPECT_DOUBLE_EQ(d.watts, -18.0);
}

TEST(BatteryInfo, EnergyReportingBatteryConvertsToMilliampHours) {
    const BatteryDetail d = readDetail(fixturePath("battery/energy/class/power_supply"));
    EXPECT_EQ(d.cycles, 87);
    EXPECT_EQ(d.design, 5000);  // 57 Wh at 11.4 V
    EXPECT_EQ(d.maxCap, 4400);  // 50.16 Wh at 11.4 V
    EXPECT_DOUBLE_EQ(d.health, 0.88);
    EXPECT_DOUBLE_EQ(d.voltage, 12.6);
    EXPECT_DOUBLE_EQ(d.amperage, 0.5);  // 6.3 W at 12.6 V, charging
    EXPECT_DOUBLE_EQ(d.watts, 6.3);
    EXPECT_DOUBLE_EQ(d.tempC, 0.0);  // no temp attribute
}

TEST(BatteryInfo, NoBatteryGivesZeros) {
    for (const char* dir : {"battery/none/class/power_supply", "battery/missing"}) {
        const BatteryDetail d = readDetail(fixturePath(dir));
        EXPECT_EQ(d.cycles, 0) << dir;
        EXPECT_EQ(d.design, 0) << dir;
        EXPECT_EQ(d.maxCap, 0) << dir;
        EXPECT_EQ(d.health, 0.0) << dir;
        EXPECT_EQ(d.voltage, 0.0) << dir;
        EXPECT_EQ(d.watts, 0.0) << dir;
    }
}

TEST(BatteryInfo, AttributeMapping) {
    using Attrs = QHash<QString, QString>;
    struct Case {
        const char* what;
        Attrs attrs;
        int design, maxCap;
        double health, amperage, watts;
    };
    const Case cases[] = {
        {"zero design leaves health 0", {{"charge_full_design", "0"}, {"charge_full", "3000000"}}, 0, 3000, 0, 0, 0},
        {"energy without voltage_min_design uses voltage_now",
         {{"energy_full_design", "48000000"}, {"energy_full", "24000000"}, {"voltage_now", "12000000"}},
         4000,
         2000,
         0.5,
         0,
         0},
        {"energy without any voltage cannot be converted", {{"energy_full_design", "48000000"}}, 0, 0, 0, 0, 0},
        {"signed current while discharging stays negative",
         {{"status", "Discharging"}, {"current_now", "-2000000"}, {"voltage_now", "10000000"}},
         0,
         0,
         0,
         -2.0,
         -20.0},
        {"negative current while charging turns positive",
         {{"status", "Charging"}, {"current_now", "-800000"}, {"voltage_now", "10000000"}},
         0,
         0,
         0,
         0.8,
         8.0},
        {"full battery keeps the reported current",
         {{"status", "Full"}, {"current_now", "0"}, {"voltage_now", "12500000"}},
         0,
         0,
         0,
         0,
         0},
        {"malformed numbers count as missing",
         {{"charge_full_design", "lots"}, {"current_now", "1e"}, {"voltage_now", "12000000"}},
         0,
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        const BatteryDetail d = detailFromAttributes(c.attrs);
        EXPECT_EQ(d.design, c.design) << c.what;
        EXPECT_EQ(d.maxCap, c.maxCap) << c.what;
        EXPECT_DOUBLE_EQ(d.health, c.health) << c.what;
        EXPECT_DOUBLE_EQ(d.amperage, c.amperage) << c.what;
        EXPECT_DOUBLE_EQ(d.watts, c.watts) << c.what;
    }
    EXPECT_EQ(detailFromAttributes({{"cycle_count", "-1"}}).cycles, 0);
}

TEST(BatteryInfo, MetricReaderUsesSysRoot) {
    MetricReader reader(MetricRoots{fixturePath("processlist/proc"), fixturePath("battery/charge")});
    EXPECT_EQ(reader.batteryDetail().cycles, 412);
}
