#include "DrawnText.h"
#include "StoreTestAccess.h"
#include "TrayTestSupport.h"
#include "TestUtil.h"

#include "app/Services.h"
#include "app/Overview.h"
#include "app/OverviewCard.h"
#include "app/PopupBodies.h"
#include "app/PopupFrame.h"
#include "devmode/DevManager.h"
#include "metrics/Format.h"
#include "platform/Defaults.h"
#include "ui/Lang.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <memory>

using namespace PopupModel;

namespace {
QVector<ProcInfo> procs(int n) {
    QVector<ProcInfo> out;
    for (int i = 0; i < n; ++i) out.push_back({100 + i, QString("p%1").arg(i), 50.0 - i, 10.0 * (i + 1)});
    return out;
}
QStringList keys(const QVector<Line>& lines) {
    QStringList out;
    for (const Line& l : lines) out << l.k + "=" + l.v;
    return out;
}
}  // namespace

TEST(PopupHeadline, FollowsEachPagesRule) {
    resetDefaults();
    PowerFields restore;
    EmptyStore es;
    Store& s = *es;
    PowerManager& pm = Services::powerManager();
    pm.setState([&](PowerManager::State& s) { s.active = false; });
    StoreTestAccess(s).cpu.total = 0.294;
    StoreTestAccess(s).mem.used = 3000;
    StoreTestAccess(s).mem.total = 0;  // divided by 1, not by 0
    StoreTestAccess(s).diskTotal = 1e12;
    StoreTestAccess(s).diskUsed = 4e11;
    StoreTestAccess(s).bt = {
        {"a", "Keyboard", std::nullopt, false, ""}, {"b", "Mouse", 40, false, ""}, {"c", "Pad", 90, false, ""}};

    EXPECT_EQ(popupHeadline(Page::cpu, s, pm), "29%");
    EXPECT_EQ(popupHeadline(Page::gpu, s, pm), "n/a") << "no graphics card";
    StoreTestAccess(s).gpu.found = true;
    EXPECT_EQ(popupHeadline(Page::gpu, s, pm), "0%");
    EXPECT_EQ(popupHeadline(Page::ram, s, pm), pctText(3000));
    EXPECT_EQ(popupHeadline(Page::disk, s, pm), fmtBytes(6e11) + " free");
    EXPECT_EQ(popupHeadline(Page::sensors, s, pm), "");
    EXPECT_EQ(popupHeadline(Page::network, s, pm), "↓ " + fmtRate(0));
    EXPECT_EQ(popupHeadline(Page::battery, s, pm), "");
    EXPECT_EQ(popupHeadline(Page::bluetooth, s, pm), "0 connected");
    for (Page p : {Page::dashboard, Page::developer, Page::remote, Page::settings})
        EXPECT_EQ(popupHeadline(p, s, pm), "") << pageTitle(p).toStdString();

    StoreTestAccess(s).temps = {{"CPU die", 70, SensorKind::cpuDie}};
    StoreTestAccess(s).battery = BatterySample{83, false, true, std::nullopt};
    StoreTestAccess(s).bt[1].connected = true;
    StoreTestAccess(s).bt[2].connected = true;
    EXPECT_EQ(popupHeadline(Page::sensors, s, pm), fmtTemp(70));
    EXPECT_EQ(popupHeadline(Page::battery, s, pm), "83%");
    EXPECT_EQ(popupHeadline(Page::bluetooth, s, pm), "2 connected");

    struct PowerCase {
        bool active;
        std::optional<double> remaining;
        QString headline;
    };
    const PowerCase power[] = {
        {false, 300, "Off"}, {true, std::nullopt, "∞"}, {true, 90, "1m"}, {true, 150, "2m"}, {true, 3725, "1h 2m"}};
    for (const PowerCase& c : power) {
        pm.setState([&](PowerManager::State& s) {
            s.active = c.active;
            s.holding = c.active;
            s.remaining = c.remaining;
        });
        EXPECT_EQ(popupHeadline(Page::power, s, pm), c.headline);
    }
}

TEST(PopupBodies, LoadColoursChangeStrictlyAbove70And90Percent) {
    struct Case {
        double x;
        Look look;
        QList<QColor> colors;
    };
    const PageColorPair cpu = pageColors(Page::cpu, Look::gradient);
    const Case cases[] = {
        {0.95, Look::gradient, {Theme::red(), Theme::orange()}},
        {0.9, Look::gradient, {Theme::orange(), Theme::yellow()}},
        {0.71, Look::gradient, {Theme::orange(), Theme::yellow()}},
        {0.7, Look::gradient, {cpu[0], cpu[1]}},
        {0.95, Look::flat, {Theme::bad()}},
        {0.9, Look::flat, {Theme::warn()}},
        {0.7, Look::flat, {Theme::data()}},
    };
    for (const Case& c : cases) EXPECT_EQ(loadColors(c.x, Page::cpu, c.look), c.colors) << c.x;
    const PageColorPair gpu = pageColors(Page::gpu, Look::gradient);
    EXPECT_EQ(loadColors(0.2, Page::gpu, Look::gradient), (QList<QColor>{gpu[0], gpu[1]}));
}

TEST(PopupBodies, CpuAndGpuLinesAndBusiestProcesses) {
    resetDefaults();
    EmptyStore es;
    Store& s = *es;
    StoreTestAccess(s).cpu = {0.5, 0.3, 0.2, {}};
    StoreTestAccess(s).procs = procs(3);

    Cpu c = cpu(s, Look::gradient);
    EXPECT_EQ(c.total.caption, "Total");
    EXPECT_EQ(c.total.size, 92);
    EXPECT_EQ(c.user.caption, "User");
    EXPECT_EQ(c.system.caption, "System");
    EXPECT_EQ(c.load, (Line{"Load average", "0.00"}));  // before the first pass
    EXPECT_FALSE(c.temp.has_value());                   // no sensor: no line
    EXPECT_EQ(c.procs.size(), 3);
    EXPECT_EQ(c.procs[0], (Proc{100, "p0", "50.0%"}));

    StoreTestAccess(s).load = {2.346, 1, 1};
    StoreTestAccess(s).temps = {{"coretemp CPU Package", 64, SensorKind::cpuDie}};
    StoreTestAccess(s).procs = procs(8);
    c = cpu(s, Look::flat);
    EXPECT_EQ(c.load.v, "2.35");
    ASSERT_TRUE(c.temp.has_value());
    EXPECT_EQ(*c.temp, (Line{"Temperature", fmtTemp(64)}));
    EXPECT_EQ(c.procs.size(), 5);
    EXPECT_EQ(c.procs.last(), (Proc{104, "p4", "46.0%"}));
    EXPECT_EQ(c.total.colors, QList<QColor>{Theme::data()});
    StoreTestAccess(s).procs = {{9, "idle", 0.04, 1}};
    EXPECT_EQ(cpu(s, Look::flat).procs[0].v, "0.0%");

    StoreTestAccess(s).gpu = {0.4, 0.2, 0.1, 16, "gpu", true};
    StoreTestAccess(s).gpuProcs = {{7, "render", 0.125, 0}};
    const Gpu g = gpu(s, Look::gradient);
    EXPECT_EQ(g.util.caption, "GPU");
    EXPECT_EQ(g.render.caption, "Render");
    EXPECT_EQ(g.tiler.caption, "Tiler");
    EXPECT_EQ(g.cores, (Line{"Cores", "16"}));
    EXPECT_FALSE(g.render.text.has_value());  // the percentage
    ASSERT_EQ(g.procs.size(), 1);
    EXPECT_EQ(g.procs[0], (Proc{7, "render", "12.5%"}));

    // Figures the driver does not report read "n/a", never 0.
    StoreTestAccess(s).gpu = {0.4, std::nullopt, std::nullopt, std::nullopt, "gpu", true};
    const Gpu unknown = gpu(s, Look::gradient);
    EXPECT_EQ(unknown.render.text, std::optional<QString>("n/a"));
    EXPECT_EQ(unknown.tiler.text, std::optional<QString>("n/a"));
    EXPECT_EQ(unknown.cores, (Line{"Cores", "n/a"}));
    EXPECT_FALSE(unknown.util.text.has_value());

    // No graphics card at all: its share is "n/a" too, beside "No graphics card found".
    StoreTestAccess(s).gpu = GPUSample{};
    EXPECT_EQ(gpu(s, Look::gradient).util.text, std::optional<QString>("n/a"));
}

TEST(PopupBodies, RamAndDiskDonutsLegendsAndLines) {
    resetDefaults();
    EmptyStore es;
    Store& s = *es;
    StoreTestAccess(s).mem = {1000, 600, 300, 100, 500, 0};  // total 0: used is divided by 1
    StoreTestAccess(s).swap = 2 * 1048576.0;
    StoreTestAccess(s).procs = {{1, "big", 1, 512}};

    const Ram r = ram(s);
    EXPECT_EQ(r.center, pctText(1000));
    ASSERT_EQ(r.parts.size(), 4);
    EXPECT_EQ(r.parts[2].label, "Compressed");
    EXPECT_EQ(r.parts[3].color, Theme::surface2());
    ASSERT_EQ(r.legend.size(), 4);
    EXPECT_EQ(r.legend[2].label, "Compr.");
    EXPECT_NE(r.legend[3].color, Theme::surface2());  // the legend's free dot is gray
    EXPECT_EQ(r.swap, (Line{"Swap", fmtBytes(2 * 1048576.0)}));
    ASSERT_EQ(r.procs.size(), 1);
    EXPECT_EQ(r.procs[0].v, fmtBytes(536870912.0));

    const Disk empty = disk(s);
    EXPECT_EQ(empty.center, "0%");
    EXPECT_EQ(empty.parts[1].value, 0);
    StoreTestAccess(s).diskTotal = 1000;
    StoreTestAccess(s).diskUsed = 250;
    StoreTestAccess(s).diskProcs = {{3, "cp", 1000, 500}};
    const Disk d = disk(s);
    EXPECT_EQ(d.center, "25%");
    EXPECT_EQ(d.parts[0].label, "Used");
    EXPECT_EQ(d.parts[1].value, 750);
    EXPECT_EQ(d.legend[1].value, fmtBytes(750));
    EXPECT_EQ(d.procs[0].v, fmtRate(1500));
}

TEST(PopupBodies, SensorsSortHottestFirstAndShowSeven) {
    resetDefaults();
    EmptyStore es;
    Store& s = *es;
    EXPECT_TRUE(sensors(s).fans.isEmpty());
    EXPECT_TRUE(sensors(s).bars.isEmpty());  // no placeholder: the body is empty

    StoreTestAccess(s).temps = {{"A", 71}, {"B", 48}, {"C", 71}, {"D", 35}};
    Sensors m = sensors(s);
    QStringList order;
    for (const TempBar& b : m.bars) order << b.label;
    EXPECT_EQ(order, (QStringList{"A", "C", "B", "D"}));
    EXPECT_TRUE(m.fans.isEmpty());

    StoreTestAccess(s).temps.clear();
    for (int i = 0; i < 9; ++i) StoreTestAccess(s).temps.push_back({QString("S%1").arg(i), 30.0 + i});
    StoreTestAccess(s).temps[4].value = 55;
    StoreTestAccess(s).fans = {{0, 1850.9, 0, 0}, {1, 0, 0, 0}};
    m = sensors(s);
    ASSERT_EQ(m.bars.size(), 7);
    EXPECT_EQ(m.bars.last().label, "S2");  // S0 and S1, the coolest, are left out
    for (const TempBar& b : m.bars)
        if (b.label == "S4") {
            EXPECT_DOUBLE_EQ(b.value, 0.5);
            EXPECT_EQ(b.text, fmtTemp(55));
        }
    ASSERT_EQ(m.fans.size(), 2);
    EXPECT_EQ(m.fans[0].text, "1850 RPM");
    EXPECT_EQ(m.fans[1].text, "0 RPM");
    EXPECT_EQ(rpmText(std::nan("")), "n/a RPM");
    EXPECT_EQ(rpmText(1e300), "n/a RPM");

    // The bar's fill is the same in either unit; its text follows the unit.
    Defaults::shared().set("tempUnit", "F");
    StoreTestAccess(s).temps = {{"X", 55}};
    m = sensors(s);
    EXPECT_DOUBLE_EQ(m.bars[0].value, 0.5);
    EXPECT_EQ(m.bars[0].text, fmtTemp(55));
    EXPECT_TRUE(m.bars[0].text.contains("F"));
    resetDefaults();
}

TEST(PopupBodies, NetworkLinesShowMissingValuesAsNA) {
    resetDefaults();
    EmptyStore es;
    Store& s = *es;
    Network m = network(s);
    EXPECT_EQ(m.localIP, (Line{"Local IP", "n/a"}));
    EXPECT_EQ(m.latency, (Line{"Latency", "n/a"}));
    EXPECT_EQ(m.down, fmtRate(0));

    StoreTestAccess(s).net.localIP = "10.0.0.7";
    StoreTestAccess(s).net.latency = 23.4;
    StoreTestAccess(s).rxRate = 2048;
    StoreTestAccess(s).txRate = 512;
    StoreTestAccess(s).netProcs = {{1, "a", 100, 50}, {2, "b", 1, 2}, {3, "c", 0, 0},
                                   {4, "d", 0, 0},    {5, "e", 0, 0}, {6, "f", 0, 0}};
    m = network(s);
    EXPECT_EQ(m.localIP.v, "10.0.0.7");
    EXPECT_EQ(m.latency.v, "23 ms");
    EXPECT_EQ(m.up, fmtRate(512));
    EXPECT_EQ(m.procs.size(), 5);
    EXPECT_EQ(m.procs[0].v, fmtRate(150));
}

TEST(PopupBodies, BatteryStateHealthAndPower) {
    resetDefaults();
    EmptyStore es;
    Store& s = *es;
    EXPECT_FALSE(battery(s).present);
    EXPECT_TRUE(battery(s).lines.isEmpty());

    StoreTestAccess(s).batt.health = 1.03;
    StoreTestAccess(s).batt.cycles = 412;
    StoreTestAccess(s).batt.tempC = 31;
    StoreTestAccess(s).batt.watts = -7.26;
    struct Case {
        bool charging, onAC;
        const char* state;
    };
    for (const Case& c : {Case{true, true, "Charging"}, Case{false, true, "AC power"}, Case{false, false, "Battery"}}) {
        StoreTestAccess(s).battery = BatterySample{57, c.charging, c.onAC, std::nullopt};
        const Battery m = battery(s);
        EXPECT_TRUE(m.present);
        EXPECT_DOUBLE_EQ(m.fraction, 0.57);
        EXPECT_EQ(m.charging, c.charging);
        EXPECT_EQ(keys(m.lines), (QStringList{QString("State=") + c.state, "Health=100%", "Cycles=412",
                                              "Temperature=" + fmtTemp(31), "Power=7.3 W"}));
    }
}

TEST(PopupBodies, BluetoothListsConnectedDevicesOnly) {
    resetDefaults();
    EmptyStore es;
    Store& s = *es;
    StoreTestAccess(s).bt = {{"1", "Old speaker", 80, false, ""}};
    EXPECT_TRUE(bluetooth(s).rows.isEmpty());  // shown as "No connected devices"

    StoreTestAccess(s).bt = {{"1", "Keyboard", std::nullopt, true, "keyboard"},
                             {"2", "Speaker", 80, false, ""},
                             {"3", "Mouse", 40, true, "mouse"}};
    const Bluetooth m = bluetooth(s);
    EXPECT_EQ(m.rows, (QVector<BTRow>{{"1", "Keyboard", std::nullopt}, {"3", "Mouse", QString("40%")}}));
}

TEST(PopupFrameView, ShowsTheHeadlineAndRunsItsButtons) {
    resetDefaults();
    EmptyStore es;
    Store& s = *es;
    StoreTestAccess(s).cpu.total = 0.42;
    std::optional<Page> opened;
    bool called = false;
    MenuPopup popup(Page::cpu, s, [&](std::optional<Page> p) {
        called = true;
        opened = p;
    });
    EXPECT_EQ(popup.width(), 320);
    EXPECT_EQ(popup.header()->value(), "42%");
    StoreTestAccess(s).cpu.total = 0.5;
    emit s.changed();
    EXPECT_EQ(popup.header()->value(), "50%");
    popup.openButton()->click();
    EXPECT_TRUE(called);
    EXPECT_EQ(opened, Page::cpu);

    // Sensors without any: the body takes no room at all.
    MenuPopup sensors(Page::sensors, s, {});
    EXPECT_TRUE(sensors.body()->isEmptyBody());
    EXPECT_TRUE(sensors.body()->isHidden());
    StoreTestAccess(s).temps = {{"CPU", 50}};
    emit s.changed();
    EXPECT_FALSE(sensors.body()->isHidden());
    // Power and Developer show their own subsystems' bodies.
    MenuPopup power(Page::power, s, {});
    EXPECT_FALSE(power.body()->isHidden());
    MenuPopup developer(Page::developer, s, {});
    EXPECT_FALSE(developer.body()->isHidden());
}

TEST(PopupFrameView, ProminentButtonsAreReadableInEveryLookAndAppearance) {
    const bool wasDark = Theme::isDark();
    // The tints of the popups' "Open Vorla" buttons: each page's, and the overview's indigo.
    QVector<std::pair<QString, std::function<QColor(Look)>>> tints;
    for (Page page : allPages) tints.push_back({pageTitle(page), [page](Look look) { return pageTint(page, look); }});
    tints.push_back({"overview", [](Look) { return Theme::indigo(); }});
    for (const Look look : {Look::gradient, Look::flat})
        for (const bool dark : {false, true}) {
            Theme::setDark(dark);
            for (const auto& [name, tint] : tints)
                for (const auto& [down, hover] : {std::pair{false, false}, {false, true}, {true, false}}) {
                    SCOPED_TRACE(QStringLiteral("%1 %2 %3 down %4 hover %5")
                                     .arg(look == Look::flat ? "flat" : "gradient", dark ? "dark" : "light", name)
                                     .arg(down)
                                     .arg(hover)
                                     .toStdString());
                    const QColor fill = PopupButton::prominentFill(tint(look), down, hover);
                    EXPECT_GE(Theme::contrastRatio(PopupButton::inkOn(fill), fill), 3.0)
                        << Theme::hexName(PopupButton::inkOn(fill)).toStdString() << " on "
                        << Theme::hexName(fill).toStdString();
                }
        }

    // The button draws its label in that ink: on the flat look's pale dark-mode
    // tint the label's pixels stand out from the fill.
    Theme::setDark(true);
    const QColor pale = pageTint(Page::cpu, Look::flat);
    PopupButton button(QStringLiteral("Open Vorla"), QString(), PopupButton::Style::prominent, pale);
    button.resize(button.sizeHint());
    const QImage shot = button.grab().toImage();
    int readable = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            readable += c.alpha() == 255 && Theme::contrastRatio(c, pale) >= 3.0;  // the corners are clear
        }
    EXPECT_GT(readable, 20) << "label pixels that stand out from " << Theme::hexName(pale).toStdString();
    Theme::setDark(wasDark);
}

// ---- Names from the machine in Malay ----------------------------------------

namespace {

// A name that is also one of our words with a Malay row ("Ringkasan").
const QString kName = QStringLiteral("Overview");

struct MalayForTest {
    MalayForTest() { Lang::shared().setCode(QStringLiteral("ms")); }
    ~MalayForTest() { Lang::shared().setCode(QStringLiteral("en")); }
};

// Every list a popup shows holds one entry named kName.
void nameEverything(Store& s) {
    StoreTestAccess(s).procs = {{1, kName, 40, 300}};
    StoreTestAccess(s).gpuProcs = {{2, kName, 0.25, 0}};
    StoreTestAccess(s).diskProcs = {{3, kName, 1000, 0}};
    StoreTestAccess(s).netProcs = {{4, kName, 500, 500}};
    StoreTestAccess(s).temps = {{kName, 60}};
    StoreTestAccess(s).bt = {{"b1", kName, 40, true, "Mouse"}};
    StoreTestAccess(s).net.localIP = kName;  // stands for any text the machine gives
}

struct BodyCase {
    Page page;
    const char* ownWord;  // one of our words the body shows, drawn in Malay; null: none
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << pageTitle(c.page).toStdString(); }

class PopupNamesInMalay : public ::testing::TestWithParam<BodyCase> {};

}  // namespace

TEST_P(PopupNamesInMalay, ShowNamesAsGivenAndOurWordsInMalay) {
    resetDefaults();
    MalayForTest ms;
    EmptyStore es;
    Store& s = *es;
    nameEverything(s);
    std::unique_ptr<PopupBody> body(PopupBody::make(GetParam().page));
    body->refresh(s);
    const QStringList drawn = DrawnText::of(body.get(), {320, 900});
    const QString joined = drawn.join(" | ");
    EXPECT_TRUE(drawn.contains(kName)) << joined.toStdString();
    EXPECT_FALSE(drawn.contains(Lang::translate(kName))) << joined.toStdString();
    if (!GetParam().ownWord) return;
    const QString own = Lang::translate(QString::fromUtf8(GetParam().ownWord));
    ASSERT_NE(own, QString::fromUtf8(GetParam().ownWord));
    EXPECT_TRUE(joined.contains(own)) << own.toStdString() << " not in " << joined.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Bodies, PopupNamesInMalay,
                         ::testing::Values(BodyCase{Page::cpu, "Load average"}, BodyCase{Page::gpu, "Cores"},
                                           BodyCase{Page::ram, "Free"}, BodyCase{Page::disk, "Free"},
                                           BodyCase{Page::sensors, nullptr}, BodyCase{Page::network, "Latency"},
                                           BodyCase{Page::bluetooth, nullptr}));

TEST(PopupNamesInMalay, ChartLegendIsInMalay) {
    // The chart shows its series names as given; the body passes them in Malay.
    resetDefaults();
    MalayForTest ms;
    EmptyStore es;
    std::unique_ptr<PopupBody> body(PopupBody::make(Page::disk));
    body->refresh(*es);
    const QStringList drawn = DrawnText::of(body.get());
    for (const char* name : {"Read", "Write"}) {
        const QString malay = Lang::translate(QString::fromUtf8(name));
        ASSERT_NE(malay, QString::fromUtf8(name));
        EXPECT_TRUE(drawn.contains(malay)) << malay.toStdString() << " not in " << drawn.join(" | ").toStdString();
    }
}

TEST(PopupNamesInMalay, NetworkSaysNAInMalayButAnAddressAsGiven) {
    resetDefaults();
    MalayForTest ms;
    EmptyStore es;
    Store& s = *es;
    EXPECT_FALSE(network(s).localIP.plain);
    std::unique_ptr<PopupBody> body(PopupBody::make(Page::network));
    body->refresh(s);
    EXPECT_TRUE(DrawnText::of(body.get()).contains(Lang::translate("n/a")));
    StoreTestAccess(s).net.localIP = "fe80::1c2a:b";
    EXPECT_TRUE(network(s).localIP.plain);
    body->refresh(s);
    EXPECT_TRUE(DrawnText::of(body.get()).contains("fe80::1c2a:b"));
}

TEST(PopupNamesInMalay, OverviewShowsTheDeviceAndTheComputerAsGiven) {
    resetDefaults();
    MalayForTest ms;
    PowerFields power;
    EmptyStore es;
    Store& s = *es;
    StoreTestAccess(s).bt = {{"b1", kName, 40, true, "Mouse"}};
    StoreTestAccess(s).uptime = 3 * 3600 + 20 * 60;
    const QVector<OverviewTile> tiles = overviewTiles(s, Services::powerManager(), Services::devManager());
    for (const OverviewTile& t : tiles) {
        if (t.page != Page::bluetooth) continue;
        EXPECT_TRUE(t.plainSub);
        OverviewCard card(t, {});
        const QStringList drawn = DrawnText::of(&card, {180, 120});
        EXPECT_TRUE(drawn.contains(kName)) << drawn.join(" | ").toStdString();
        EXPECT_FALSE(drawn.contains(Lang::translate(kName)));
    }
    // Without a device the line is ours again.
    StoreTestAccess(s).bt.clear();
    for (const OverviewTile& t : overviewTiles(s, Services::powerManager(), Services::devManager()))
        if (t.page == Page::bluetooth) { EXPECT_FALSE(t.plainSub); }

    OverviewPopup popup(s, {}, Services::powerManager(), Services::devManager());
    EXPECT_EQ(popup.subtitle(), s.hostName() + QStringLiteral(" · hidup 3 jam, 20 min"));
}
