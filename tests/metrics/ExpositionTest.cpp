// Prometheus' text format: how numbers and label values are written, and the
// families the store's values become (promtool checks the whole text in the
// app tests, against a running Vorla).

#include "EmptyStore.h"
#include "StoreTestAccess.h"
#include "TestUtil.h"

#include "metrics/Exposition.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

TEST(Exposition, NumbersAndLabelValuesAsTheFormatWritesThem) {
    const std::pair<double, const char*> numbers[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {0.25, "0.25"},
        {8589934592.0, "8589934592"},
        {1.0 / 3, "0.3333333333333333"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& [value, text] : numbers) EXPECT_EQ(Exposition::number(value), text) << text;
    EXPECT_EQ(Exposition::labelValue("plain"), "plain");
    EXPECT_EQ(Exposition::labelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");

    Exposition out;
    out.family("vorla_x_total", "Help with a \\ and a\nline.", Exposition::Type::counter);
    out.sample(quint64(18446744073709551615ull), {{"interface", "eth0"}, {"host", "my \"box\""}});
    out.gauge("vorla_y", "Y.", 0.5);
    EXPECT_EQ(out.text(),
              "# HELP vorla_x_total Help with a \\\\ and a\\nline.\n"
              "# TYPE vorla_x_total counter\n"
              "vorla_x_total{interface=\"eth0\",host=\"my \\\"box\\\"\"} 18446744073709551615\n"
              "# HELP vorla_y Y.\n"
              "# TYPE vorla_y gauge\n"
              "vorla_y 0.5\n");
}

TEST(Exposition, TheStoresValuesInBaseUnitsWithCountersPerInterfaceAndDisk) {
    EmptyStore store;
    // The kernel's counters, as /proc and /sys give them.
    QDir(store.dir.path()).mkpath("proc/net");
    QDir(store.dir.path()).mkpath("sys/block/sda/device");
    QFile dev(store.dir.path() + "/proc/net/dev");
    ASSERT_TRUE(dev.open(QIODevice::WriteOnly));
    dev.write(
        "Inter-| Receive | Transmit\n face |bytes packets|bytes\n"
        "    lo: 9 1 0 0 0 0 0 0 9 1 0 0 0 0 0 0\n"
        "  eth0: 1000 2 0 0 0 0 0 0 200 1 0 0 0 0 0 0\n");
    dev.close();
    QFile disks(store.dir.path() + "/proc/diskstats");
    ASSERT_TRUE(disks.open(QIODevice::WriteOnly));
    disks.write("   8       0 sda 10 0 4 1 20 0 6 2 0 3 3\n   8       1 sda1 10 0 4 1 20 0 6 2 0 3 3\n");
    disks.close();

    StoreTestAccess s(*store);
    s.cpu.total = 0.5;
    s.cpu.cores = {0.25, 0.75};
    s.mem.total = 16e9;
    s.mem.used = 4e9;
    s.battery = BatterySample{80, true, true, std::nullopt};
    s.temps = {{"cpu package", 61.5, SensorKind::cpuDie}};
    s.load = {1.5, 1, 0.5};
    Exposition out;
    store->exposition(out);
    const QString text = out.text();
    for (const char* line : {
             "vorla_cpu_usage_ratio 0.5\n",
             "vorla_cpu_core_usage_ratio{core=\"0\"} 0.25\n",
             "vorla_cpu_core_usage_ratio{core=\"1\"} 0.75\n",
             "vorla_memory_total_bytes 16000000000\n",
             "vorla_memory_used_bytes 4000000000\n",
             "# TYPE vorla_network_receive_bytes_total counter\n",
             "vorla_network_receive_bytes_total{interface=\"eth0\"} 1000\n",
             "vorla_network_transmit_bytes_total{interface=\"eth0\"} 200\n",
             "vorla_disk_read_bytes_total{disk=\"sda\"} 2048\n",
             "vorla_disk_written_bytes_total{disk=\"sda\"} 3072\n",
             "vorla_cpu_temperature_celsius 61.5\n",
             "vorla_battery_charge_ratio 0.8\n",
             "vorla_battery_charging 1\n",
             "vorla_load1 1.5\n",
         })
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("interface=\"lo\"")) << "loopback is not a counted interface";
    EXPECT_FALSE(text.contains("sda1")) << "partitions would count their disk twice";
    // Every sample line belongs to the family announced just before it.
    QString family;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("# TYPE ")) family = line.section(' ', 2, 2);
        if (line.startsWith('#')) continue;
        EXPECT_TRUE(line.startsWith(family + ' ') || line.startsWith(family + '{')) << line.toStdString();
    }

    // No battery and no sensor: those families are left out, not written as 0.
    s.battery.reset();
    s.temps.clear();
    Exposition bare;
    store->exposition(bare);
    EXPECT_FALSE(bare.text().contains("vorla_battery_charge_ratio"));
    EXPECT_FALSE(bare.text().contains("vorla_cpu_temperature_celsius"));
    EXPECT_TRUE(bare.text().contains("vorla_on_ac_power 1\n"));
}
