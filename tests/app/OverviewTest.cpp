#include "TrayTestSupport.h"
#include "StoreTestAccess.h"
#include "TestUtil.h"

#include "app/Services.h"
#include "app/Overview.h"
#include "app/OverviewCard.h"
#include "app/PopupFrame.h"
#include "pages/Router.h"
#include "devmode/DevManager.h"
#include "metrics/Format.h"
#include "platform/Defaults.h"
#include "ui/Lang.h"
#include "ui/Localized.h"
#include "app/AppDelegate.h"
#include "devmode/DevViews.h"
#include "pages/MainWindow.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
struct DevFields {
    DevManager& dm = Services::devManager();
    bool scanned = dm.scanned;
    QVector<DevItem> items = dm.items;
    QVector<HibernatedItem> hibernated = dm.hibernated;
    ~DevFields() {
        dm.scanned = scanned;
        dm.items = items;
        dm.hibernated = hibernated;
    }
};

const OverviewTile& tile(const QVector<OverviewTile>& tiles, Page p) {
    for (const OverviewTile& t : tiles)
        if (t.page == p) return t;
    static OverviewTile none;
    ADD_FAILURE() << "no tile for " << pageTitle(p).toStdString();
    return none;
}
}  // namespace

TEST(OverviewTiles, TenTilesInOrderWithTheEmptyMachinesTexts) {
    resetDefaults();
    PowerFields power;
    DevFields dev;
    EmptyStore es;
    Store& s = *es;
    PowerManager& pm = Services::powerManager();
    pm.setState([&](PowerManager::State& s) {
        s.active = false;
        s.lidActive = true;  // no effect while keep awake is off
    });
    Services::devManager().scanned = false;
    StoreTestAccess(s).coreCount = 8;

    const QVector<OverviewTile> tiles = overviewTiles(s, pm, Services::devManager());
    QList<Page> order;
    for (const OverviewTile& t : tiles) order << t.page;
    EXPECT_EQ(order, (QList<Page>{Page::cpu, Page::gpu, Page::ram, Page::disk, Page::sensors, Page::network,
                                  Page::battery, Page::power, Page::bluetooth, Page::developer}));

    struct Expect {
        Page page;
        QString value, sub;
        bool percent;
    };
    const Expect expected[] = {
        {Page::cpu, "0%", "8 cores", true},
        {Page::gpu, "n/a", "n/a", true},  // no graphics card: no share and no core count
        {Page::ram, "0%", fmtBytes(0) + " used", true},
        {Page::disk, fmtBytes(0), "free · 0% used", false},
        {Page::sensors, "n/a", "0 sensors", true},
        {Page::network, "↓ " + fmtRate(0), "↑ " + fmtRate(0), false},
        {Page::battery, "n/a", "No battery", true},
        {Page::power, "Auto", "Sleeps as usual", true},
        {Page::bluetooth, "0", "No devices connected", true},
        {Page::developer, "Scan", "Developer mode", true},
    };
    for (const Expect& e : expected) {
        const OverviewTile& t = tile(tiles, e.page);
        EXPECT_EQ(t.value, e.value) << pageTitle(e.page).toStdString();
        EXPECT_EQ(t.sub, e.sub) << pageTitle(e.page).toStdString();
        EXPECT_EQ(t.percent, e.percent) << pageTitle(e.page).toStdString();
        EXPECT_FALSE(t.spin.has_value());
        EXPECT_FALSE(t.battery.has_value());
    }
}

TEST(OverviewTiles, FiguresOfABusyMachine) {
    resetDefaults();
    PowerFields power;
    DevFields dev;
    EmptyStore es;
    Store& s = *es;
    PowerManager& pm = Services::powerManager();
    DevManager& dm = Services::devManager();

    StoreTestAccess(s).temps = {{"k10temp Tdie", 58, SensorKind::cpuDie}};
    StoreTestAccess(s).fans = {{0, 1200.6, 0, 0}, {1, 1300.2, 0, 0}};
    StoreTestAccess(s).gpu.cores = 10;
    StoreTestAccess(s).mem = {4e9, 0, 0, 0, 0, 16e9};
    StoreTestAccess(s).diskTotal = 1000;
    StoreTestAccess(s).diskUsed = 400;
    StoreTestAccess(s).cpuHist = points({0.1, 0.2, 0.3});
    StoreTestAccess(s).battery = BatterySample{80, true, true, std::nullopt};
    StoreTestAccess(s).bt = {
        {"1", "Trackpad", std::nullopt, false, ""}, {"2", "Keyboard", 70, true, ""}, {"3", "Mouse", 40, true, ""}};
    pm.setState([&](PowerManager::State& s) {
        s.active = true;
        s.holding = true;
        s.remaining = 5400;
        s.lidActive = true;
    });
    dm.scanned = true;
    dm.items = {DevItem{"sim",
                        "Simulator",
                        DevKind::simulator,
                        std::nullopt,
                        {DevProc{1, "a", "", 0, 1024, 0, false, 0, 0, {}, {}, {}, {}}},
                        0},
                DevItem{"app",
                        "App",
                        DevKind::app,
                        std::nullopt,
                        {DevProc{2, "b", "", 0, 512, 0, false, 0, 0, {}, {}, {}, {}}},
                        0}};
    dm.hibernated = {HibernatedItem{"x", "X", "app", std::nullopt, {}, {}, {}}};

    QVector<OverviewTile> tiles = overviewTiles(s, pm, dm);
    EXPECT_EQ(tile(tiles, Page::cpu).sub, fmtTemp(58));
    EXPECT_EQ(tile(tiles, Page::cpu).pts.size(), 3);
    EXPECT_EQ(tile(tiles, Page::gpu).sub, "10 GPU cores");
    StoreTestAccess(s).gpu.cores = 0;  // a count the driver gives as 0 is shown as it is
    EXPECT_EQ(tile(overviewTiles(s, pm, dm), Page::gpu).sub, "0 GPU cores");
    StoreTestAccess(s).gpu.cores = 10;
    EXPECT_EQ(tile(tiles, Page::ram).value, "25%");
    EXPECT_EQ(tile(tiles, Page::disk).value, fmtBytes(600));
    EXPECT_EQ(tile(tiles, Page::disk).sub, "free · 40% used");
    EXPECT_EQ(tile(tiles, Page::sensors).value, fmtTemp(58));
    EXPECT_EQ(tile(tiles, Page::sensors).sub, "Fans 1250 RPM");
    ASSERT_TRUE(tile(tiles, Page::sensors).spin.has_value());
    EXPECT_DOUBLE_EQ(*tile(tiles, Page::sensors).spin, 1250.4);
    EXPECT_EQ(tile(tiles, Page::battery).value, "80%");
    EXPECT_EQ(tile(tiles, Page::battery).sub, "Charging");
    EXPECT_EQ(tile(tiles, Page::battery).battery, std::make_optional(std::make_pair(0.8, true)));
    EXPECT_EQ(tile(tiles, Page::power).value, "Awake");
    EXPECT_EQ(tile(tiles, Page::power).sub, fmtShort(5400) + " left · lid");
    EXPECT_EQ(tile(tiles, Page::bluetooth).value, "2");
    EXPECT_EQ(tile(tiles, Page::bluetooth).sub, "Keyboard");
    EXPECT_EQ(tile(tiles, Page::developer).value, fmtBytes(1536.0 * 1048576));
    EXPECT_EQ(tile(tiles, Page::developer).sub, "2 heavy items · 1 asleep");

    StoreTestAccess(s).battery = BatterySample{100, false, true, std::nullopt};
    pm.setState([&](PowerManager::State& s) {
        s.remaining.reset();
        s.lidActive = false;
    });
    tiles = overviewTiles(s, pm, dm);
    EXPECT_EQ(tile(tiles, Page::battery).sub, "On AC power");
    EXPECT_EQ(tile(tiles, Page::power).sub, "No time limit");
    StoreTestAccess(s).battery->onAC = false;
    StoreTestAccess(s).temps.push_back({"NAND", 40, SensorKind::drive});
    StoreTestAccess(s).fans.clear();
    pm.setState([&](PowerManager::State& s) { s.active = false; });
    tiles = overviewTiles(s, pm, dm);
    EXPECT_EQ(tile(tiles, Page::battery).sub, "On battery");
    EXPECT_EQ(tile(tiles, Page::sensors).sub, "2 sensors");
    EXPECT_FALSE(tile(tiles, Page::sensors).spin.has_value());
    EXPECT_EQ(tile(tiles, Page::power).value, "Auto");

    EXPECT_EQ(fansText(std::nan("")), "Fans");
    EXPECT_EQ(fansText(1e300), "Fans");
}

// Every text that counts things, on the tiles and in the page subtitles, says
// one thing in the singular, and its Malay form is found for each count.
TEST(OverviewTiles, CountTextsSayOneThingInTheSingular) {
    resetDefaults();
    PowerFields power;
    DevFields dev;
    EmptyStore es;
    Store& s = *es;
    PowerManager& pm = Services::powerManager();
    DevManager& dm = Services::devManager();
    StoreTestAccess(s).chip = QStringLiteral("Chip");
    StoreTestAccess(s).gpu.found = true;
    dm.scanned = true;
    const DevItem item{"app", "App", DevKind::app, std::nullopt, {}, 0};
    struct Case {
        int n;
        const char *cores, *gpuCores, *sensors, *heavy, *subtitleCores, *sensorsAndFans, *processes;
    };
    const Case cases[] = {
        {0, "0 cores", "0 GPU cores", "0 sensors", "0 heavy items · 0 asleep", "Chip · 0 cores", "0 sensors · 0 fans",
         "0 processes"},
        {1, "1 core", "1 GPU core", "1 sensor", "1 heavy item · 0 asleep", "Chip · 1 core", "1 sensor · 1 fan",
         "1 process"},
        {2, "2 cores", "2 GPU cores", "2 sensors", "2 heavy items · 0 asleep", "Chip · 2 cores", "2 sensors · 2 fans",
         "2 processes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        StoreTestAccess(s).coreCount = c.n;
        StoreTestAccess(s).gpu.cores = c.n;
        StoreTestAccess(s).temps = QVector<TempSensor>(c.n, TempSensor{"NAND", 40});
        dm.items = QVector<DevItem>(c.n, item);
        StoreTestAccess(s).fans.clear();  // with fans the tile shows their speed instead of the sensor count
        const QVector<OverviewTile> tiles = overviewTiles(s, pm, dm);
        StoreTestAccess(s).fans = QVector<FanInfo>(c.n, FanInfo{0, 0, 0, 0});
        const QString texts[] = {tile(tiles, Page::cpu).sub,         tile(tiles, Page::gpu).sub,
                                 tile(tiles, Page::sensors).sub,     tile(tiles, Page::developer).sub,
                                 MainWindow::subtitle(Page::cpu, s), MainWindow::subtitle(Page::sensors, s),
                                 DevView::processCount(c.n)};
        const char* expected[] = {c.cores,         c.gpuCores,       c.sensors,  c.heavy,
                                  c.subtitleCores, c.sensorsAndFans, c.processes};
        for (size_t i = 0; i < std::size(texts); ++i) {
            SCOPED_TRACE(expected[i]);
            EXPECT_EQ(texts[i], expected[i]);
            Lang::shared().setCode("ms");
            const QString malay = L(texts[i]);
            static const QRegularExpression english(QStringLiteral("core|fan|heavy|process|asleep"));
            EXPECT_FALSE(english.match(malay).hasMatch()) << malay.toStdString();
            Lang::shared().setCode("en");
        }
    }
    EXPECT_EQ(MainWindow::subtitle(Page::gpu, s), "Chip · 2 cores");
    StoreTestAccess(s).gpu.cores = 1;
    EXPECT_EQ(MainWindow::subtitle(Page::gpu, s), "Chip · 1 core");
    resetDefaults();
}

TEST(OverviewTiles, ComposedTextsTranslateThroughTheirTemplates) {
    resetDefaults();
    Lang::shared().setCode("ms");
    EXPECT_EQ(L("Fans 1250 RPM"), "Kipas 1250 RPM");
    EXPECT_EQ(L("12 sensors"), "12 sensor");
    EXPECT_EQ(L("2 heavy items · 1 asleep"), "2 item berat · 1 tidur");
    EXPECT_EQ(L("Open CPU in Vorla"), "Buka CPU dalam Vorla");
    Lang::shared().setCode("en");
    resetDefaults();
}

TEST(OverviewCard, PicksTheFirstGraphicThatApplies) {
    struct Case {
        int points;
        std::optional<double> spin;
        std::optional<std::pair<double, bool>> battery;
        OverviewCard::Graphic graphic;
    };
    const Case cases[] = {
        {3, 1200, std::make_pair(0.5, true), OverviewCard::Graphic::sparkline},
        {2, 1200, std::nullopt, OverviewCard::Graphic::fan},
        {0, 0, std::nullopt, OverviewCard::Graphic::fan},
        {2, std::nullopt, std::make_pair(0.8, true), OverviewCard::Graphic::battery},
        {0, 900, std::make_pair(0.8, true), OverviewCard::Graphic::fan},
        {0, std::nullopt, std::nullopt, OverviewCard::Graphic::none},
    };
    for (const Case& c : cases) {
        OverviewTile t;
        for (int i = 0; i < c.points; ++i) t.pts.push_back({quint64(i + 1), double(i), 0.5});
        t.spin = c.spin;
        t.battery = c.battery;
        EXPECT_EQ(OverviewCard::graphicFor(t), c.graphic) << c.points;
        OverviewCard card(t, {});
        EXPECT_EQ(card.graphic(), c.graphic);
    }
    // Every tile is as tall as the others, graphic or not.
    OverviewTile plain, spark;
    spark.pts = points({0.1, 0.2, 0.3});
    EXPECT_EQ(OverviewCard(plain, {}).sizeHint().height(), OverviewCard(spark, {}).sizeHint().height());
    // Long values shrink, but not below 65 %.
    EXPECT_DOUBLE_EQ(OverviewCard::valueScale("1%", 150), 1.0);
    EXPECT_DOUBLE_EQ(OverviewCard::valueScale(QString(80, 'W'), 150), 0.65);
}

TEST(OverviewPopupView, HoldsOneDeveloperWatchWhileShownAndOpensPages) {
    resetDefaults();
    PowerFields power;
    DevFields dev;
    EmptyStore es;
    Store& s = *es;
    QList<std::optional<Page>> opened;
    DevManager& dm = Services::devManager();
    const int watchers = dm.watchers();
    {
        OverviewPopup popup(
            s, [&](std::optional<Page> p) { opened << p; }, Services::powerManager(), dm);
        EXPECT_EQ(popup.width(), OverviewPopup::popupWidth);
        ASSERT_EQ(popup.cards().size(), 10);
        EXPECT_EQ(dm.watchers(), watchers);
        popup.show();
        EXPECT_EQ(dm.watchers(), watchers + 1);
        popup.hide();
        EXPECT_EQ(dm.watchers(), watchers);
        popup.show();
        EXPECT_EQ(dm.watchers(), watchers + 1);

        popup.openButton()->click();
        popup.settingsButton()->click();
        popup.cards()[5]->click();  // Network
        EXPECT_EQ(opened, (QList<std::optional<Page>>{std::nullopt, Page::settings, Page::network}));
        EXPECT_TRUE(popup.subtitle().startsWith(s.hostName() + " · up "));
        EXPECT_EQ(popup.cards()[0]->toolTip(), "Open CPU in Vorla");

        StoreTestAccess(s).cpu.total = 0.61;
        emit s.changed();
        EXPECT_EQ(popup.cards()[0]->tile().value, "61%");
    }
    // Gone while shown: its watch ends with it.
    EXPECT_EQ(dm.watchers(), watchers);
}

TEST(Router, ShowMainWindowLeavesAOneShotPageRequest) {
    resetDefaults();
    Router& r = Router::shared();
    r.setPage(std::nullopt);
    showMainWindow(Page::cpu);
    EXPECT_EQ(r.page(), Page::cpu);
    showMainWindow();  // without a page the request is left as it is
    EXPECT_EQ(r.page(), Page::cpu);
    EXPECT_EQ(r.take(), Page::cpu);
    EXPECT_FALSE(r.page().has_value());
    if (AppDelegate::shared().mainWindow()) AppDelegate::shared().mainWindow()->hide();
}
