// What the monitoring pages show, checked on their models: thresholds,
// texts and colours at the edges, and names from the machine that must never
// be translated.

#include "FakeMachine.h"
#include "StoreTestAccess.h"
#include "TestUtil.h"

#include "metrics/Format.h"
#include "pages/PageModels.h"
#include "ui/Lang.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace PageModel;

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QList<QColor> pageList(Page p, Look look) {
    const PageColorPair c = pageColors(p, look);
    return {c[0], c[1]};
}
QList<QColor> pair(const QColor& a, const QColor& b) { return {a, b}; }

QStringList texts(const QVector<Line>& lines) {
    QStringList out;
    for (const Line& l : lines) out << l.k + "=" + l.v;
    return out;
}

// The interface in Malay for one test, then English again.
struct Malay {
    Malay() { Lang::shared().setCode(QStringLiteral("ms")); }
    ~Malay() { Lang::shared().setCode(QStringLiteral("en")); }
};

constexpr double GiB = 1024.0 * 1024 * 1024;

}  // namespace

TEST(MonitoringPagesModel, LoadColoursFollowStrictThresholds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double r, low, high;
        Page page;
        QList<QColor> gradient, flat;
    };
    const QList<Case> cases = {
        // CPU and GPU gauges and tiles: 0.7 / 0.9.
        {0.7, 0.7, 0.9, Page::cpu, pageList(Page::cpu, Look::gradient), {Theme::data()}},
        {0.71, 0.7, 0.9, Page::gpu, pair(Theme::orange(), Theme::yellow()), {Theme::warn()}},
        {0.9, 0.7, 0.9, Page::cpu, pair(Theme::orange(), Theme::yellow()), {Theme::warn()}},
        {0.91, 0.7, 0.9, Page::cpu, pair(Theme::red(), Theme::orange()), {Theme::bad()}},
        {0.95, 0.7, 0.9, Page::cpu, pair(Theme::red(), Theme::orange()), {Theme::bad()}},
        {nan, 0.7, 0.9, Page::gpu, pageList(Page::gpu, Look::gradient), {Theme::data()}},
        // RAM and Disk tiles: 0.85 / 0.95; 15 GB of 16 GB is 0.9375.
        {0.85, 0.85, 0.95, Page::ram, pageList(Page::ram, Look::gradient), {Theme::data()}},
        {15.0 / 16.0, 0.85, 0.95, Page::ram, pair(Theme::orange(), Theme::yellow()), {Theme::warn()}},
        {0.951, 0.85, 0.95, Page::disk, pair(Theme::red(), Theme::orange()), {Theme::bad()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        EXPECT_EQ(loadColors(c.r, c.low, c.high, c.page, Look::gradient), c.gradient);
        EXPECT_EQ(loadColors(c.r, c.low, c.high, c.page, Look::flat), c.flat);
    }
}

TEST(MonitoringPagesModel, CpuSharesCoresAndThermals) {
    FakeMachine m;
    auto s = m.store();
    // Before the first sample.
    Cpu before = cpu(*s, Look::gradient);
    EXPECT_EQ(before.legend[0].value, "0%");
    EXPECT_EQ(before.legend[1].value, "0%");
    EXPECT_EQ(before.legend[2].value, "100%");
    EXPECT_TRUE(before.cores.isEmpty());
    EXPECT_EQ(texts(before.load), QStringList({"1 minute=0.00", "5 minutes=0.00", "15 minutes=0.00"}));
    EXPECT_EQ(before.thermals[0].v, "n/a");

    // Idle is 1 - the store's total, not what is left of the two parts shown.
    StoreTestAccess(*s).cpu = CPUSample{0.8, 0.5, 0.25, {0.5, 0.25, 1.0}};
    StoreTestAccess(*s).load = {1.234, 0.5, 0.005};
    StoreTestAccess(*s).temps = {{"CPU tdie Core 0", 50, SensorKind::cpuDie},
                                 {"CPU tdie Core 1", 60, SensorKind::cpuDie}};
    const Cpu c = cpu(*s, Look::flat);
    EXPECT_EQ(c.split, (QList<std::pair<double, QColor>>{{0.25, Theme::red()}, {0.5, Theme::blue()}}));
    EXPECT_EQ(c.legend[0].label + c.legend[0].value, "System25%");
    EXPECT_EQ(c.legend[1].label + c.legend[1].value, "User50%");
    EXPECT_EQ(c.legend[2].label + c.legend[2].value, "Idle20%");
    EXPECT_EQ(c.ringColors, QList<QColor>{Theme::warn()});
    EXPECT_EQ(texts(c.load), QStringList({"1 minute=1.23", "5 minutes=0.50", "15 minutes=0.01"}));
    EXPECT_EQ(c.thermals[0].v, fmtTemp(55));
    ASSERT_EQ(c.cores.size(), 3);

    // Cores the layout does not cover get generic labels; level 0 is drawn in the icon tint.
    const QVector<std::pair<QString, int>> layout = {{"Performance core 1", 0}, {"Efficiency core 1", 1}};
    const CoreBar p = coreBar(0, 0.5, layout), e = coreBar(1, 0.2, layout), extra = coreBar(2, 0.1, layout);
    EXPECT_EQ(p.label, "Performance core 1");
    EXPECT_EQ(p.color, Theme::iconTint());
    EXPECT_EQ(e.color, Theme::data());
    EXPECT_EQ(extra.label, "Core 3");
    EXPECT_EQ(extra.color, Theme::iconTint());
}

TEST(MonitoringPagesModel, GpuBarsUseThreeColourPairs) {
    FakeMachine m;
    auto s = m.store();
    StoreTestAccess(*s).gpu = GPUSample{0.7, 0.3, 0.1, 0, {}};
    const Gpu g = gpu(*s, Look::gradient);
    EXPECT_EQ(g.ringColors, pageList(Page::gpu, Look::gradient));
    ASSERT_EQ(g.bars.size(), 3);
    EXPECT_EQ(g.bars[0].colors, pageList(Page::gpu, Look::gradient));
    EXPECT_EQ(g.bars[1].colors, pair(Theme::blue(), Theme::data()));
    EXPECT_EQ(g.bars[2].colors, pair(Theme::mint(), Theme::green()));
    EXPECT_EQ(g.bars[2].label, "Tiler utilisation");
    StoreTestAccess(*s).gpu.util = 0.71;
    EXPECT_EQ(gpu(*s, Look::flat).ringColors, QList<QColor>{Theme::warn()});
}

TEST(MonitoringPagesModel, GpuFiguresTheDriverDoesNotReportReadNA) {
    FakeMachine m;
    auto s = m.store();
    StoreTestAccess(*s).chip = "Ryzen 7 7840U";
    struct Case {
        const char* name;
        std::optional<double> render, tiler;
        std::optional<int> cores;
        std::optional<QString> renderText, tilerText;  // absent: the percentage
        QString renderEmpty, tilerEmpty, coresSub, graphics;
        bool found = true;  // a graphics card exists
    };
    const QString na = "n/a";
    const Case cases[] = {
        {"nothing reported", std::nullopt, std::nullopt, std::nullopt, na, na, na, na, na, "Graphics=Ryzen 7 7840U"},
        {"reported zeros", 0.0, 0.0, 0, std::nullopt, std::nullopt, "", "", "0 cores", "Graphics=Ryzen 7 7840U"},
        {"reported figures", 0.25, 0.5, 10, std::nullopt, std::nullopt, "", "", "10 cores",
         "Graphics=Ryzen 7 7840U (10 cores)"},
        {"render only", 0.25, std::nullopt, std::nullopt, std::nullopt, na, "", na, na, "Graphics=Ryzen 7 7840U"},
        // No DRM card at all: the processor's name would be a guess.
        {"no card", std::nullopt, std::nullopt, std::nullopt, na, na, na, na, na, "Graphics=No graphics card found",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTestAccess(*s).gpu.render = c.render;
        StoreTestAccess(*s).gpu.tiler = c.tiler;
        StoreTestAccess(*s).gpu.cores = c.cores;
        StoreTestAccess(*s).gpu.found = c.found;
        const Gpu g = gpu(*s, Look::gradient);
        EXPECT_EQ(g.bars[1].text, c.renderText);
        EXPECT_EQ(g.bars[2].text, c.tilerText);
        EXPECT_DOUBLE_EQ(g.bars[1].value, c.render.value_or(0));
        EXPECT_EQ(g.renderEmpty, c.renderEmpty);
        EXPECT_EQ(g.tilerEmpty, c.tilerEmpty);
        const Dashboard d = dashboard(*s, Look::gradient, {});
        EXPECT_EQ(d.loads[1].sub, c.coresSub);
        EXPECT_EQ(texts(d.facts)[2], c.graphics);
        // Without a card the share itself is missing: "n/a" on the ring, the bar and the dashboard, not "0%".
        const std::optional<QString> usage = c.found ? std::nullopt : std::optional<QString>(na);
        EXPECT_EQ(g.ringText, usage);
        EXPECT_EQ(g.bars[0].text, usage);
        EXPECT_EQ(d.loads[1].text, c.found ? QString("0%") : na);
    }
}

TEST(MonitoringPagesModel, RamPressureAndDonut) {
    struct Case {
        int level;
        QString label;
        QColor color;
    };
    const Case cases[] = {{0, "Normal", Theme::ok()},    {1, "Normal", Theme::ok()},    {2, "Warning", Theme::warn()},
                          {3, "Warning", Theme::warn()}, {4, "Critical", Theme::bad()}, {5, "Critical", Theme::bad()}};
    for (const Case& c : cases) {
        EXPECT_EQ(pressure(c.level).label, c.label) << c.level;
        EXPECT_EQ(pressure(c.level).color, c.color) << c.level;
    }

    FakeMachine m;
    auto s = m.store();
    // Before the first sample: the total is replaced by 1, and the store starts at pressure 1.
    Ram before = ram(*s);
    EXPECT_EQ(before.center, "0%");
    EXPECT_EQ(before.pressure.label, "Normal");

    StoreTestAccess(*s).mem = MemSample{12 * GiB, 8 * GiB, 2 * GiB, 2 * GiB, 4 * GiB, 16 * GiB};
    const Ram r = ram(*s);
    EXPECT_EQ(r.center, "75%");
    EXPECT_EQ(r.sub, "of " + fmtBytes(16 * GiB));
    ASSERT_EQ(r.parts.size(), 4);
    EXPECT_EQ(r.parts[3].label, "Free");
    EXPECT_EQ(r.parts[3].color, Theme::surface2());
    // The Free legend dot is gray while its sector is the surface colour.
    EXPECT_NE(r.legend[3].color, Theme::surface2());
    EXPECT_EQ(r.legend[2].label, "Compressed");
}

TEST(MonitoringPagesModel, DiskVolumeAndRates) {
    FakeMachine m;
    auto s = m.store();
    MachineFacts facts;
    facts.fsType = "btrfs";
    const Disk empty = disk(*s, facts);
    EXPECT_EQ(empty.center, "0%");
    EXPECT_EQ(empty.legend[1].value, fmtBytes(0));

    StoreTestAccess(*s).diskTotal = 1000e9;
    StoreTestAccess(*s).diskUsed = 250e9;
    StoreTestAccess(*s).diskR = 1.5e6;
    StoreTestAccess(*s).diskRTotal = 3'000'000'000;
    const Disk d = disk(*s, facts);
    EXPECT_EQ(d.center, "25%");
    EXPECT_EQ(d.sub, "used");
    EXPECT_EQ(d.legend[1].value, fmtBytes(750e9));
    EXPECT_EQ(d.legend[2].value, fmtBytes(1000e9));
    EXPECT_EQ(d.activity[0].v, fmtRate(1.5e6));
    EXPECT_TRUE(d.activity[0].v.endsWith("/s"));
    EXPECT_EQ(d.activity[2].v, fmtBytes(3e9));
    // The mount point is the root; the type is what the kernel mounted, never a fixed name.
    EXPECT_EQ(texts(d.volume), QStringList({"Mount=/", "Format=btrfs", "Capacity=" + fmtBytes(1000e9)}));
    EXPECT_TRUE(d.volume[1].plain);
    facts.fsType.clear();
    EXPECT_EQ(disk(*s, facts).volume[1].v, "n/a");

    // The legend's dots: the Total dot is seen on the card in either appearance
    // (white on a dark card, dark on a light one).
    const bool wasDark = Theme::isDark();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme::setDark(dark);
        const Disk shown = disk(*s, facts);
        ASSERT_EQ(shown.legend.size(), 3);
        EXPECT_EQ(shown.legend[0].color, Theme::green());
        EXPECT_EQ(shown.legend[2].label, "Total");
        EXPECT_GE(Theme::contrastRatio(shown.legend[2].color, Theme::surface()), 3.0)
            << Theme::hexName(shown.legend[2].color).toStdString();
    }
    Theme::setDark(wasDark);
}

TEST(MonitoringPagesModel, DashboardTilesAndSystemCard) {
    FakeMachine m;
    auto s = m.store();
    StoreTestAccess(*s).chip = "Ryzen 7 7840U";
    StoreTestAccess(*s).model = "ThinkPad T14s";
    StoreTestAccess(*s).coreCount = 16;
    StoreTestAccess(*s).mem = MemSample{15 * GiB, 0, 0, 0, 0, 16 * GiB};
    StoreTestAccess(*s).gpu = GPUSample{0.1, 0, 0, 0, {}, true};
    StoreTestAccess(*s).fans = {{0, 1840.9, 1000, 5000}, {1, 2000, 1000, 5000}, {2, 900, 800, 3000}};
    MachineFacts facts{"Debian GNU/Linux 12", "Samsung SSD", "ext4", "n/a"};

    Dashboard d = dashboard(*s, Look::gradient, facts);
    const MiniStat& ramTile = d.loads[2];
    EXPECT_EQ(ramTile.text, "94%");
    EXPECT_EQ(ramTile.tone, pair(Theme::orange(), Theme::yellow()));
    EXPECT_EQ(ramTile.colors, pageList(Page::ram, Look::gradient));
    EXPECT_EQ(dashboard(*s, Look::flat, facts).loads[2].tone, QList<QColor>{Theme::warn()});
    // Disk total 0: divided by 1, and the free line is the size formatter's zero.
    EXPECT_EQ(d.loads[3].text, "0%");
    EXPECT_EQ(d.loads[3].sub, fmtBytes(0) + " free");
    EXPECT_FALSE(d.loads[3].percent);
    // No CPU temperature: no sub line; GPU core count 0 still says so.
    EXPECT_EQ(d.loads[0].sub, "");
    EXPECT_EQ(d.loads[1].sub, "0 cores");
    EXPECT_FALSE(d.battery.present);
    // Only the first two fans, speeds cut toward zero.
    EXPECT_EQ(texts(d.sensors), QStringList({"CPU=n/a", "Fan 1=1840 RPM", "Fan 2=2000 RPM"}));

    const QStringList facts1 = texts(d.facts);
    EXPECT_EQ(facts1[0], "Processor=Ryzen 7 7840U · 16 cores");
    EXPECT_EQ(facts1[2], "Graphics=Ryzen 7 7840U");  // no cores: the name alone
    EXPECT_EQ(facts1[3], "Disk=Samsung SSD (" + fmtBytes(0) + ")");
    EXPECT_EQ(facts1[4], "Display=n/a");
    // The fake machine has no readable serial number: no row for it.
    EXPECT_EQ(d.facts.size(), 5);
    EXPECT_EQ(d.system, "Debian GNU/Linux 12 · ThinkPad T14s");
    StoreTestAccess(*s).model.clear();
    EXPECT_EQ(dashboard(*s, Look::gradient, facts).system, "Debian GNU/Linux 12");

    StoreTestAccess(*s).gpu.cores = 10;
    StoreTestAccess(*s).gpu.model = "Radeon 780M";
    EXPECT_EQ(dashboard(*s, Look::gradient, facts).facts[2].v, "Radeon 780M (10 cores)");
}

TEST(MonitoringPagesModel, DashboardBatteryTile) {
    FakeMachine m;
    auto s = m.store();
    struct Case {
        BatterySample sample;
        double health;
        QString state, healthText;
    };
    const Case cases[] = {
        {{100, false, true, std::nullopt}, 1.04, "AC power", "100%"},
        {{40, true, true, 50}, 0.874, "Charging", "87%"},
        {{12, false, false, 30}, 0.5, "Battery", "50%"},
    };
    for (const Case& c : cases) {
        StoreTestAccess(*s).battery = c.sample;
        StoreTestAccess(*s).batt.health = c.health;
        const BatteryTile t = dashboard(*s, Look::gradient, {}).battery;
        EXPECT_TRUE(t.present);
        EXPECT_EQ(t.state, c.state);
        EXPECT_EQ(t.percent, QString::number(c.sample.percent) + "%");
        EXPECT_EQ(t.lines[0].v, c.healthText);
    }
}

TEST(MonitoringPagesModel, ScreenText) {
    EXPECT_EQ(screenText(std::nullopt), "n/a");
    EXPECT_EQ(screenText(ScreenInfo{"Built-in Display", 1512, 982, 2}),
              QString::fromUtf8("Built-in Display · 3024×1964"));
    // Products are cut toward zero; a screen without a name shows its size alone.
    EXPECT_EQ(screenText(ScreenInfo{"eDP-1", 1280, 800, 1.25}), QString::fromUtf8("eDP-1 · 1600×1000"));
    EXPECT_EQ(screenText(ScreenInfo{"", 1366.6, 768, 1}), QString::fromUtf8("1366×768"));
}

TEST(MonitoringPagesModel, SensorSummariesAndHeat) {
    struct Case {
        QVector<TempSensor> temps;
        QStringList labels;
        QStringList headlines;
    };
    const QList<Case> cases = {
        {{{"PMU tdie1", 50, SensorKind::cpuDie}, {"PMU tdie2", 60, SensorKind::cpuDie}},
         {"CPU", "Hottest"},
         {fmtTemp(55), fmtTemp(60)}},
        {{{"CPU TDIE", 70, SensorKind::cpuDie},
          {"Gas Gauge Battery", 30, SensorKind::battery},
          {"NAND nvme0", 40, SensorKind::drive}},
         {"CPU", "SSD", "Battery", "Hottest"},
         {fmtTemp(70), fmtTemp(40), fmtTemp(30), fmtTemp(70)}},
        // The kind decides, not the words of a name: a board chip named so is only the hottest.
        {{{"nand-ctl tdie gas gauge", 45}}, {"Hottest"}, {fmtTemp(45)}},
        // A board sensor named after the CPU counts for the CPU temperature, not for the die's summary.
        {{{"nct6775 CPUTIN", 41, SensorKind::cpuBoard}}, {"Hottest"}, {fmtTemp(41)}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        QStringList labels, headlines;
        for (const Summary& s : summaries(c.temps)) {
            labels << s.label;
            headlines << s.headline;
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(headlines, c.headlines);
    }
    EXPECT_EQ(
        avg({{"gas gauge battery", 29, SensorKind::battery}, {"BAT1", 31, SensorKind::battery}}, SensorKind::battery),
        30.0);
    EXPECT_FALSE(avg({{"acpitz", 40}}, SensorKind::cpuDie).has_value());

    // Hottest at 100 °C: red tint on the 100 °C scale, ring on the 110 °C scale.
    const Summary hot = summaries({{"acpitz", 100}}).first();
    EXPECT_NEAR(hot.tint.hueF(), 0.0, 1e-3);
    EXPECT_NEAR(hot.ring, 0.909, 1e-3);
    EXPECT_EQ(hot.ringColors, pair(heatColor(100.0 / 110), heatColor(100.0 / 110 + 0.1)));
    EXPECT_NEAR(summaries({{"x", 49}}).first().tint.hueF(), 0.2722, 1e-3);
    EXPECT_NEAR(summaries({{"x", 50}}).first().tint.hueF(), 0.27, 1e-3);
}

TEST(MonitoringPagesModel, SensorFansAndBars) {
    FakeMachine m;
    auto s = m.store();
    StoreTestAccess(*s).fans = {{0, 0, 1200.7, 0}, {1, 0, 1300, 0}, {2, 3000, 1000, 6000}};
    QVector<TempSensor> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back({QString("zone%1").arg(i), 40.0 + i});
    StoreTestAccess(*s).temps = twelve;
    const Sensors v = sensors(*s);
    ASSERT_EQ(v.fans.size(), 3);
    EXPECT_EQ(v.fans[0].title, "Fan 1");
    EXPECT_EQ(v.fans[1].title, "Fan 2");
    // A maximum of 0: an empty bar; the range comes from the stored min and max.
    EXPECT_EQ(v.fans[0].bar.value, 0);
    EXPECT_EQ(v.fans[0].bar.text, "0 RPM");
    EXPECT_EQ(v.fans[0].bar.label, "1200 to 0 RPM");
    EXPECT_DOUBLE_EQ(v.fans[2].bar.value, 0.5);
    // No sensor matches tdie, nand or gas gauge: Hottest alone, and one bar per sensor.
    ASSERT_EQ(v.summaries.size(), 1);
    EXPECT_EQ(v.summaries[0].label, "Hottest");
    ASSERT_EQ(v.temps.size(), 12);
    EXPECT_EQ(v.temps[3].label, "zone3");
    EXPECT_DOUBLE_EQ(v.temps[3].value, 43.0 / 110);
    EXPECT_TRUE(v.temps[3].plain);
}

TEST(MonitoringPagesModel, NetworkRatesLatencyAndAddresses) {
    FakeMachine m;
    auto s = m.store();
    const Network before = network(*s);
    EXPECT_FALSE(before.online);
    EXPECT_EQ(texts(before.address), QStringList({"Interface=n/a", "Local IP=n/a", "DNS=n/a"}));
    EXPECT_EQ(before.connection[0].v, "n/a");
    EXPECT_TRUE(before.latency.isEmpty());

    struct Case {
        double rate;
        bool active;
    };
    for (const Case& c : {Case{1024, false}, Case{1025, true}, Case{0, false}}) {
        StoreTestAccess(*s).rxRate = c.rate;
        StoreTestAccess(*s).txRate = c.rate;
        EXPECT_EQ(network(*s).downActive, c.active) << c.rate;
        EXPECT_EQ(network(*s).upActive, c.active) << c.rate;
    }

    StoreTestAccess(*s).net = NetInfo{"", "192.168.1.20", "1.1.1.1", 23.6, true};
    StoreTestAccess(*s).latencyHist = {{1, 1, 23.6}};
    const Network n = network(*s);
    EXPECT_EQ(n.connection[0].v, "24 ms");
    EXPECT_EQ(texts(n.address), QStringList({"Interface=n/a", "Local IP=192.168.1.20", "DNS=1.1.1.1"}));
    EXPECT_FALSE(n.address[0].plain);
    EXPECT_TRUE(n.address[1].plain);
    EXPECT_EQ(n.latency.size(), 1);
}

TEST(MonitoringPagesModel, ArrowChevronsTravelTheWayTheyPoint) {
    // Saver mode (and a still arrow) draws at phase 0.5: c = 0.45, 0.7833, 0.1167.
    const auto still = chevrons(true, true, 0.5);
    EXPECT_NEAR(still[0].c, 0.45, 1e-4);
    EXPECT_NEAR(still[1].c, 0.7833, 1e-4);
    EXPECT_NEAR(still[2].c, 0.1167, 1e-4);
    for (const Chevron& c : still) EXPECT_NEAR(c.opacity, std::sin(M_PI * c.c), 1e-9);
    for (const Chevron& c : chevrons(false, false, 0.5)) EXPECT_DOUBLE_EQ(c.opacity, 0.15);

    // Each chevron travels 26 points over a cycle, in the direction its arrow
    // points: an up chevron starts 13 points below the centre and rises.
    const auto up = chevrons(true, true, 0.0), down = chevrons(false, true, 0.0);
    EXPECT_DOUBLE_EQ(up[0].dy, 13);
    EXPECT_DOUBLE_EQ(down[0].dy, -13);
    const auto later = chevrons(true, true, 0.999 / 0.9);
    EXPECT_NEAR(later[0].dy, -12.974, 1e-3);
    EXPECT_NEAR(chevrons(false, true, 0.999 / 0.9)[0].dy, 12.974, 1e-3);
}

TEST(MonitoringPagesModel, BatteryPageTexts) {
    EXPECT_EQ(timeLeft(135, false), "2h 15m remaining");
    EXPECT_EQ(timeLeft(45, true), "0h 45m to full");
    EXPECT_EQ(timeLeft(0, false), "0h 0m remaining");

    FakeMachine m;
    auto s = m.store();
    EXPECT_FALSE(battery(*s, Look::gradient).present);
    struct Case {
        bool charging, onAC;
        QString state;
    };
    for (const Case& c :
         {Case{true, true, "Charging"}, Case{false, true, "On AC power"}, Case{false, false, "On battery"}}) {
        StoreTestAccess(*s).battery = BatterySample{50, c.charging, c.onAC, std::nullopt};
        EXPECT_EQ(battery(*s, Look::gradient).state, c.state);
        EXPECT_FALSE(battery(*s, Look::gradient).time.has_value());
    }
    StoreTestAccess(*s).battery = BatterySample{87, false, false, 135};
    StoreTestAccess(*s).batt = BatteryDetail{312, 1.07, 30.2, -7.26, 12.345, -0.5, 5103, 4382};
    const Battery b = battery(*s, Look::gradient);
    EXPECT_EQ(b.percent, "87%");
    EXPECT_EQ(b.time, "2h 15m remaining");
    EXPECT_DOUBLE_EQ(b.health, 1.0);
    EXPECT_EQ(b.healthColors, pair(Theme::pink(), Theme::orange()));
    EXPECT_EQ(battery(*s, Look::flat).healthColors, QList<QColor>{Theme::data()});
    EXPECT_EQ(b.power, "7.3 W");
    EXPECT_EQ(b.cycles, "312");
    EXPECT_EQ(texts(b.details), QStringList({"Capacity=4382 / 5103 mAh", "Voltage=12.35 V", "Amperage=-0.50 A"}));
}

TEST(MonitoringPagesModel, BluetoothIconsAndBatteryRings) {
    struct Case {
        QString kind, icon;
    };
    const Case cases[] = {{"Headphones", "headphones"}, {"Keyboard", "keyboard"},
                          {"Mouse", "magicmouse"},      {"Trackpad", "magicmouse"},
                          {"Phone", "iphone"},          {"Speaker", "dot.radiowaves.left.and.right"},
                          {"keyphone", "keyboard"},     {"", "dot.radiowaves.left.and.right"},
                          {"HEADSET", "headphones"}};
    for (const Case& c : cases) EXPECT_EQ(btIcon(c.kind), c.icon) << c.kind.toStdString();

    FakeMachine m;
    auto s = m.store();
    StoreTestAccess(*s).bt = {{"a", "Buds", 20, true, "Headphones"},
                              {"b", "Pad", 19, true, "Trackpad"},
                              {"c", "Box", std::nullopt, false, "Speaker"}};
    const QVector<Device> d = devices(*s);
    ASSERT_EQ(d.size(), 3);
    EXPECT_EQ(d[0].batteryColors, pair(Theme::green(), Theme::lime()));
    EXPECT_EQ(d[0].battery, 0.2);
    EXPECT_EQ(d[1].batteryColors, pair(Theme::red(), Theme::orange()));
    EXPECT_FALSE(d[2].battery.has_value());
    EXPECT_EQ(d[0].detail, "Headphones · Connected");
    EXPECT_EQ(d[2].detail, "Speaker");
    EXPECT_FALSE(d[2].connected);
}

TEST(MonitoringPagesModel, NamesFromTheMachineStayAsTheyAre) {
    resetDefaults();
    Malay ms;
    // "Overview" is an interface word with a Malay translation...
    ASSERT_NE(Lang::translate("Overview"), "Overview");
    FakeMachine m;
    auto s = m.store();
    // ...but as a device, sensor, interface or chip name it is shown as it is.
    StoreTestAccess(*s).bt = {{"a", "Overview", std::nullopt, true, "Keyboard"}};
    StoreTestAccess(*s).temps = {{"Overview", 40}};
    StoreTestAccess(*s).net = NetInfo{"Overview", "Overview", "", std::nullopt, true};
    StoreTestAccess(*s).chip = "Overview";
    const QVector<Device> d = devices(*s);
    EXPECT_EQ(d[0].name, "Overview");
    EXPECT_EQ(d[0].detail, Lang::translate("Keyboard") + Lang::translate(" · Connected"));
    const Sensors v = sensors(*s);
    EXPECT_EQ(v.temps[0].label, "Overview");
    EXPECT_TRUE(v.temps[0].plain);
    const Network n = network(*s);
    EXPECT_EQ(n.address[0].v, "Overview");
    EXPECT_TRUE(n.address[0].plain);
    const Dashboard dash = dashboard(*s, Look::gradient, {"Overview", "Overview", "", "Overview"});
    StoreTestAccess(*s).coreCount = 8;
    const Dashboard dash8 = dashboard(*s, Look::gradient, {"Overview", "Overview", "", "Overview"});
    EXPECT_EQ(dash8.facts[0].v, "Overview · " + Lang::translate("8 cores"));
    EXPECT_NE(Lang::translate("8 cores"), "8 cores");
    EXPECT_TRUE(dash.facts[0].plain);
    EXPECT_EQ(dash.facts[3].v, "Overview (" + Lang::translate(fmtBytes(0)) + ")");
    EXPECT_EQ(dash.facts[4].v, "Overview");
    EXPECT_TRUE(dash.system.startsWith("Overview"));
}
