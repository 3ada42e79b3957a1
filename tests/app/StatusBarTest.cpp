#include "FakeTimers.h"
#include "StoreTestAccess.h"
#include "TrayTestSupport.h"
#include "TestUtil.h"

#include "app/Services.h"
#include "app/Overview.h"
#include "app/Popover.h"
#include "app/PopupFrame.h"
#include "app/StatusBarController.h"
#include "app/StatusImages.h"
#include "app/Wiring.h"
#include "devmode/DevManager.h"
#include "metrics/Format.h"
#include "pages/MainWindow.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "platform/TrayPanel.h"
#include "remote/RemoteService.h"
#include "remote/http/RemoteActions.h"
#include "ui/Lang.h"
#include "ui/Looks.h"
#include "ui/Theme.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <vector>

namespace {

class StatusBar : public ::testing::Test {
protected:
    void SetUp() override { resetDefaults(); }
    void TearDown() override {
        controller.reset();
        QCoreApplication::processEvents();
        resetDefaults();
    }
    StatusBarController& make() {
        controller = std::make_unique<StatusBarController>(*store, Defaults::shared(), false, nullptr, timers);
        return *controller;
    }
    // Lets queued work (the close notice's registration change) run.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    EmptyStore store;
    FakeTimers timers;
    std::unique_ptr<StatusBarController> controller;
};

QStringList names(const StatusBarController& c) {
    QStringList out;
    if (c.overviewItem()) out << c.overviewItem()->autosaveName();
    for (Page p : c.shownPages()) out << c.item(p)->autosaveName();
    return out;
}

// Shows `popover` with a 200 x 150 content under an icon at (300, 5).
void showSample(Popover& popover) {
    auto* content = new QWidget;
    content->setFixedSize(200, 150);
    popover.setContent(content);
    popover.showAt(QRect(300, 5, 1, 1));
    QCoreApplication::processEvents();
}

}  // namespace

TEST_F(StatusBar, ItemsAndPanelNeedsFollowTheStoredSettings) {
    struct Case {
        const char* name;
        QJsonObject settings;
        QStringList items;
        Need panel;
    };
    const Case cases[] = {
        {"nothing stored", {}, {"Vorla.overview"}, {}},
        {"cpu", {{"mod.cpu", true}}, {"Vorla.overview", "Vorla.mod.cpu"}, Metric::Cpu},
        {"cpu and sensors",
         {{"mod.cpu", true}, {"mod.sensors", true}},
         {"Vorla.overview", "Vorla.mod.cpu", "Vorla.mod.sensors"},
         Metric::Cpu | Metric::Temps},
        {"items that add no needs",
         {{"mod.power", true}, {"mod.developer", true}, {"mod.bluetooth", true}},
         {"Vorla.overview", "Vorla.mod.power", "Vorla.mod.developer", "Vorla.mod.bluetooth"},
         {}},
        {"every page",
         {{"mod.cpu", true},
          {"mod.gpu", true},
          {"mod.ram", true},
          {"mod.disk", true},
          {"mod.sensors", true},
          {"mod.network", true},
          {"mod.battery", true},
          {"mod.power", true},
          {"mod.developer", true},
          {"mod.bluetooth", true}},
         {"Vorla.overview", "Vorla.mod.cpu", "Vorla.mod.gpu", "Vorla.mod.ram", "Vorla.mod.disk", "Vorla.mod.sensors",
          "Vorla.mod.network", "Vorla.mod.battery", "Vorla.mod.power", "Vorla.mod.developer", "Vorla.mod.bluetooth"},
         Metric::Cpu | Metric::Gpu | Metric::Mem | Metric::Disk | Metric::Temps | Metric::NetRate | Metric::Battery},
        {"overview off", {{"mod.overview", false}, {"mod.ram", true}}, {"Vorla.mod.ram"}, Metric::Mem},
        {"text instead of a Boolean",
         {{"mod.overview", "no"}, {"mod.cpu", "true"}, {"mod.gpu", 1}},
         {"Vorla.overview"},
         {}},
        {"explicitly off",
         {{"mod.network", false}, {"mod.battery", true}},
         {"Vorla.overview", "Vorla.mod.battery"},
         Metric::Battery},
    };
    for (const Case& c : cases) {
        resetDefaults();
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it) Defaults::shared().set(it.key(), it.value());
        StatusBarController& bar = make();
        EXPECT_EQ(names(bar), c.items) << c.name;
        EXPECT_EQ(store->needsOf("panel"), c.panel) << c.name;
        controller.reset();
    }
}

TEST_F(StatusBar, EverySettingsChangeResyncsTheItems) {
    StatusBarController& bar = make();
    EXPECT_EQ(bar.shownPages().size(), 0);

    Defaults::shared().set("mod.gpu", true);
    ASSERT_NE(bar.item(Page::gpu), nullptr);
    EXPECT_EQ(bar.item(Page::gpu)->autosaveName(), "Vorla.mod.gpu");
    EXPECT_EQ(bar.item(Page::gpu)->toolTip(), "GPU 0%");
    EXPECT_GE(bar.item(Page::gpu)->imageWidth(), 8);
    EXPECT_EQ(store->needsOf("panel"), Need(Metric::Gpu));

    // An unrelated setting creates and removes nothing.
    StatusItem* gpu = bar.item(Page::gpu);
    Defaults::shared().set("dev.autoResume", 15);
    EXPECT_EQ(bar.item(Page::gpu), gpu);
    EXPECT_EQ(store->needsOf("panel"), Need(Metric::Gpu));

    Defaults::shared().set("mod.gpu", false);
    EXPECT_EQ(bar.item(Page::gpu), nullptr);
    EXPECT_EQ(store->needsOf("panel"), Need());

    Defaults::shared().set("mod.overview", false);
    EXPECT_EQ(bar.overviewItem(), nullptr);
    Defaults::shared().remove("mod.overview");
    EXPECT_NE(bar.overviewItem(), nullptr);
}

// The items follow the settings the controller was handed, not the process's.
TEST_F(StatusBar, ItemsFollowTheSettingsItWasHanded) {
    QTemporaryDir dir;
    Defaults own(dir.path() + "/settings.json");
    StatusBarController bar(*store, own, false, nullptr, timers);
    own.set("mod.gpu", true);
    Defaults::shared().set("mod.ram", true);
    EXPECT_EQ(bar.shownPages(), QList<Page>{Page::gpu});
    own.set("mod.overview", false);
    EXPECT_EQ(bar.overviewItem(), nullptr);
    EXPECT_NE(Defaults::shared().flag(Settings::Key::ModOverview), false) << "the process's settings are untouched";
}

TEST_F(StatusBar, ClicksOpenSwitchAndCloseThePopoverWithItsNeeds) {
    Defaults::shared().set("mod.cpu", true);
    Defaults::shared().set("mod.network", true);
    StatusBarController& bar = make();
    StatusItem* cpu = bar.item(Page::cpu);
    StatusItem* net = bar.item(Page::network);
    StatusItem* overview = bar.overviewItem();

    // An item that belongs to no one (removed meanwhile) does nothing.
    StatusItem stray("mod.cpu", false);
    bar.clicked(&stray);
    EXPECT_FALSE(bar.popoverShown());
    EXPECT_EQ(store->needsOf("popup"), Need());

    bar.clicked(cpu);
    EXPECT_TRUE(bar.popoverShown());
    EXPECT_EQ(bar.current(), Page::cpu);
    EXPECT_EQ(store->needsOf("popup"), pageNeed(Page::cpu));
    EXPECT_NE(qobject_cast<MenuPopup*>(bar.popover().content()), nullptr);

    // Another item replaces the content without closing first.
    bar.clicked(net);
    EXPECT_TRUE(bar.popoverShown());
    EXPECT_EQ(bar.current(), Page::network);
    EXPECT_EQ(store->needsOf("popup"), pageNeed(Page::network));

    bar.clicked(overview);
    EXPECT_TRUE(bar.popoverShown());
    EXPECT_FALSE(bar.current().has_value());
    EXPECT_EQ(store->needsOf("popup"), StatusBarController::overviewNeed);
    EXPECT_NE(qobject_cast<OverviewPopup*>(bar.popover().content()), nullptr);

    // The same item again closes, and the registration goes once the close has run.
    bar.clicked(overview);
    EXPECT_FALSE(bar.popoverShown());
    settle();
    EXPECT_EQ(store->needsOf("popup"), Need());

    // The press that closed it arriving late does not reopen it ...
    bar.clicked(net);
    bar.popover().performClose();
    bar.clicked(net);
    EXPECT_FALSE(bar.popoverShown());
    // ... but another item opens, and so does the same item a moment later.
    bar.clicked(cpu);
    EXPECT_TRUE(bar.popoverShown());
    bar.popover().performClose();
    settle();
    // The late press is told apart by the same-click window (300 ms), on the test's clock.
    timers.advance(299);
    bar.clicked(cpu);
    EXPECT_FALSE(bar.popoverShown()) << "a press inside the window is the one that closed it";
    bar.clicked(cpu);
    EXPECT_TRUE(bar.popoverShown()) << "the late press is ignored once";
    bar.popover().performClose();
    settle();
    timers.advance(300);
    bar.clicked(cpu);
    EXPECT_TRUE(bar.popoverShown());
    EXPECT_EQ(store->needsOf("popup"), pageNeed(Page::cpu));
    bar.popover().performClose();
    settle();
}

TEST_F(StatusBar, EveryPageItemRegistersItsPageNeedsWhileOpen) {
    for (Page p : StatusBarController::order) Defaults::shared().set(StatusBarController::settingsKey(p), true);
    StatusBarController& bar = make();
    for (Page p : StatusBarController::order) {
        bar.clicked(bar.item(p));
        EXPECT_EQ(store->needsOf("popup"), pageNeed(p)) << pageTitle(p).toStdString();
        EXPECT_EQ(bar.current(), p);
    }
    bar.popover().performClose();
    settle();
    EXPECT_EQ(store->needsOf("popup"), Need());
    // The power page asked for a reading; it is not left running past the test.
    EXPECT_TRUE(waitUntil([] { return Services::powerManager().pendingTasks() == 0; }, 30000));
}

TEST_F(StatusBar, TurningAnItemOffClosesItsPopover) {
    Defaults::shared().set("mod.cpu", true);
    Defaults::shared().set("mod.ram", true);
    StatusBarController& bar = make();

    bar.clicked(bar.item(Page::cpu));
    Defaults::shared().set("mod.ram", false);  // another page: stays open
    EXPECT_TRUE(bar.popoverShown());
    Defaults::shared().set("mod.cpu", false);
    EXPECT_FALSE(bar.popoverShown());
    settle();
    EXPECT_EQ(store->needsOf("popup"), Need());

    Defaults::shared().set("mod.ram", true);
    bar.clicked(bar.item(Page::ram));
    Defaults::shared().set("mod.overview", false);  // closes whatever it shows
    EXPECT_FALSE(bar.popoverShown());
}

TEST_F(StatusBar, DebugPopupOpensTheNamedItemThreeSecondsLater) {
    Defaults::shared().set("mod.cpu", true);
    struct Case {
        const char* which;
        bool opens;
        std::optional<Page> current;
    };
    const Case cases[] = {{"Overview", true, std::nullopt},
                          {"CPU", true, Page::cpu},
                          {"cpu", false, {}},
                          {"Nothing", false, {}},
                          {"GPU", false, {}}};
    std::vector<std::unique_ptr<StatusBarController>> bars;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const Case& c : cases) {
        Defaults::shared().set("debugPopup", QString::fromLatin1(c.which));
        bars.push_back(std::make_unique<StatusBarController>(*store, Defaults::shared(), false, nullptr, timers));
        spies.push_back(std::make_unique<QSignalSpy>(bars.back().get(), &StatusBarController::popoverOpened));
    }
    timers.advance(StatusBarController::debugPopupDelayMs - 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(spies[i]->count(), 0) << cases[i].which;
    timers.advance(1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(spies[i]->count(), cases[i].opens ? 1 : 0) << cases[i].which;
        if (cases[i].opens) { EXPECT_EQ(bars[i]->current(), cases[i].current) << cases[i].which; }
    }
    bars.clear();
    settle();
}

TEST_F(StatusBar, RefreshesAreThrottledPerSource) {
    StatusBarController& bar = make();
    settle();
    struct Case {
        const char* source;
        std::function<void()> change;
        int windowMs;
        int refreshes;  // at the first change, then at the end of every window that saw changes
    };
    const Case cases[] = {
        {"store", [&] { emit store->changed(); }, StatusBarController::storeThrottleMs, 4},  // 0, 700, 1400, 2100 ms
        {"power manager", [] { emit Services::powerManager().willChange(); }, StatusBarController::powerThrottleMs,
         3},  // 0, 1000, 2000 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const int before = bar.refreshCount();
        // 30 changes, 50 ms apart.
        for (int i = 0; i < 30; ++i) {
            c.change();
            timers.advance(50);
        }
        EXPECT_EQ(bar.refreshCount() - before, c.refreshes - 1);  // the last window is still open
        // Two quiet windows: the folded changes arrive, then nothing more.
        timers.advance(2 * c.windowMs);
        EXPECT_EQ(bar.refreshCount() - before, c.refreshes);
    }
}

TEST(Throttle, DeliversTheFirstPokeAtOnceAndFoldsTheRestOfTheWindow) {
    FakeTimers timers;
    int delivered = 0;
    Throttle t(
        200, [&] { ++delivered; }, nullptr, timers);
    for (int i = 0; i < 10; ++i) t.poke();
    EXPECT_EQ(delivered, 0);  // never inside the publisher's turn
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 1);
    timers.advance(199);
    EXPECT_EQ(delivered, 1);  // the window is still open
    timers.advance(1);
    EXPECT_EQ(delivered, 2);  // the latest poke of the window
    timers.advance(200);
    EXPECT_EQ(delivered, 2);  // nothing new, nothing delivered
    t.poke();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 3);
}

TEST_F(StatusBar, TooltipsFollowTheStoreAndStayEnglish) {
    PowerFields restore;
    StatusBarController& bar = make();
    Store& s = *store;
    StoreTestAccess(s).cpu.total = 0.234;
    StoreTestAccess(s).gpu.util = 0.5;
    StoreTestAccess(s).mem.used = 8.0 * (1 << 30);
    StoreTestAccess(s).mem.total = 16.0 * (1 << 30);
    StoreTestAccess(s).rxRate = 1500000;
    StoreTestAccess(s).txRate = 20000;
    StoreTestAccess(s).battery = BatterySample{87, false, false, std::nullopt};
    Services::powerManager().setState([&](PowerManager::State& s) { s.active = false; });

    struct Case {
        Page page;
        QString tip;
    };
    const Case cases[] = {
        {Page::cpu, "CPU 23%"},         {Page::gpu, "GPU 50%"},
        {Page::ram, "RAM 50%"},         {Page::disk, "Disk 0%"},
        {Page::sensors, "Sensors"},     {Page::network, fmtRate(1500000) + " down · " + fmtRate(20000) + " up"},
        {Page::battery, "Battery 87%"}, {Page::power, "Sleeping normally"},
        {Page::developer, "Developer"}, {Page::bluetooth, "Bluetooth"},
    };
    Lang::shared().setCode("ms");
    for (const Case& c : cases) EXPECT_EQ(bar.tip(c.page), c.tip) << pageTitle(c.page).toStdString();
    Lang::shared().setCode("en");

    StoreTestAccess(s).temps = {{"CPU die", 61, SensorKind::cpuDie}, {"NAND", 40, SensorKind::drive}};
    EXPECT_EQ(bar.tip(Page::sensors), "CPU " + fmtTemp(61));
    StoreTestAccess(s).battery.reset();
    EXPECT_EQ(bar.tip(Page::battery), "Battery");
    Services::powerManager().setState([&](PowerManager::State& s) {
        s.active = true;
        s.holding = true;
    });
    EXPECT_EQ(bar.tip(Page::power), "Keeping awake");
}

// A keep-awake session that holds no sleep lock (asked for, refused or paused)
// is not shown as keeping the machine awake anywhere outside the Power views:
// tooltip (with the reason), image, popover header, overview tile, the
// window's Power subtitle and the phone's control document, which tells the
// wish apart and shows no countdown without a lock.
TEST_F(StatusBar, ASessionWithoutALockIsNotShownAsAwake) {
    PowerFields restore;
    StatusBarController& bar = make();
    RemoteService remote(*store, Defaults::shared(), ScreenBackend::x11());
    Wiring::connectSubsystems(remote);
    PowerManager& pm = Services::powerManager();
    const QString why = "There is no system bus to ask for the sleep locks.";
    const QString left = fmtShort(3596.4);
    const struct {
        const char* name;
        bool active, holding, asking;
        std::optional<QString> problem;
        QString tip, symbol, headline, tileValue, tileSub, subtitle;
        QJsonValue remaining;
    } cases[] = {
        {"holding", true, true, false, std::nullopt, "Keeping awake", "cup.and.saucer.fill", left, "Awake",
         left + " left", "Keeping your computer awake", 3596},
        {"asking", true, false, true, std::nullopt, "Not kept awake - Asking for the sleep locks…", "moon.zzz.fill",
         "Not kept awake", "Auto", "Not kept awake", "Not keeping your computer awake", QJsonValue::Null},
        {"no lock", true, false, false, why, "Not kept awake - " + why, "moon.zzz.fill", "Not kept awake", "Auto",
         "Not kept awake", "Not keeping your computer awake", QJsonValue::Null},
        {"paused by scope", true, false, false, std::nullopt, "Not kept awake - paused", "moon.zzz.fill",
         "Not kept awake", "Auto", "Not kept awake", "Not keeping your computer awake", QJsonValue::Null},
        {"off", false, false, false, std::nullopt, "Sleeping normally", "moon.zzz.fill", "Off", "Auto",
         "Sleeps as usual", "Sleeping normally", QJsonValue::Null},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pm.setState([&](PowerManager::State& s) {
            s.active = c.active;
            s.holding = c.holding;
            s.asking = c.asking;
            s.remaining = c.active ? std::optional<double>(3596.4) : std::nullopt;
            s.lidActive = false;
            s.lockProblem = c.problem;
        });
        EXPECT_EQ(bar.tip(Page::power), c.tip);
        EXPECT_EQ(bar.symbol(Page::power), c.symbol);
        EXPECT_EQ(popupHeadline(Page::power, *store, pm), c.headline);
        const QVector<OverviewTile> tiles = overviewTiles(*store, pm, Services::devManager());
        const auto it =
            std::find_if(tiles.cbegin(), tiles.cend(), [](const OverviewTile& t) { return t.page == Page::power; });
        ASSERT_NE(it, tiles.cend());
        EXPECT_EQ(it->value, c.tileValue);
        EXPECT_EQ(it->sub, c.tileSub);
        EXPECT_EQ(MainWindow::subtitle(Page::power, *store), c.subtitle);
        const QJsonObject awake =
            QJsonDocument::fromJson(RemoteActions::controlJSON(false).toUtf8()).object()["awake"].toObject();
        EXPECT_EQ(awake["active"], QJsonValue(c.holding)) << "the phone is told the same";
        EXPECT_EQ(awake["wanted"], QJsonValue(c.active));
        EXPECT_EQ(awake["remaining"], c.remaining);
    }
}

TEST_F(StatusBar, OnlyBatteryAndPowerImagesFollowTheirState) {
    PowerFields restore;
    Services::powerManager().setState([&](PowerManager::State& s) { s.active = false; });
    for (Page p : StatusBarController::order) Defaults::shared().set(StatusBarController::settingsKey(p), true);
    StatusBarController& bar = make();
    Store& s = *store;
    StoreTestAccess(s).cpu.total = 0.5;

    EXPECT_EQ(bar.symbol(Page::battery), "battery.75percent");
    EXPECT_EQ(bar.symbol(Page::power), "moon.zzz.fill");
    int builds = bar.imageBuilds();
    bar.refresh();
    EXPECT_EQ(bar.imageBuilds(), builds);                  // nothing changed: no image is drawn again
    EXPECT_EQ(bar.item(Page::cpu)->toolTip(), "CPU 50%");  // but every tooltip is set

    StoreTestAccess(s).battery = BatterySample{40, true, true, std::nullopt};
    bar.refresh();
    EXPECT_EQ(bar.imageBuilds(), builds + 1);
    EXPECT_EQ(bar.imageKey(Page::battery), "true");
    EXPECT_EQ(bar.symbol(Page::battery), "battery.100.bolt");

    builds = bar.imageBuilds();
    Services::powerManager().setState([&](PowerManager::State& s) {
        s.active = true;
        s.holding = true;
    });
    bar.refresh();
    EXPECT_EQ(bar.imageBuilds(), builds + 1);
    EXPECT_EQ(bar.symbol(Page::power), "cup.and.saucer.fill");

    // An image that went missing is drawn again whatever its key.
    builds = bar.imageBuilds();
    bar.item(Page::gpu)->setImage(QIcon());
    bar.refresh();
    EXPECT_EQ(bar.imageBuilds(), builds + 1);
    EXPECT_GE(bar.item(Page::gpu)->imageWidth(), 8);
    EXPECT_EQ(bar.imageKey(Page::gpu), "static");
}

TEST(StatusImages, DrawAtTheTraysSizeKeepingTheirProportions) {
    const QIcon& logo = BarImage::logo();
    EXPECT_EQ(&logo, &BarImage::logo());
    const QIcon cpu = BarImage::make("cpu.fill");
    for (int px : {16, 22, 24, 32}) {
        EXPECT_EQ(cpu.actualSize(QSize(px, px)), QSize(px, px)) << px;
        const QSize l = logo.actualSize(QSize(px, px));
        EXPECT_EQ(l.width(), px);
        EXPECT_NEAR(l.height(), px * 0.9, 1.0);
        // Something is drawn, and it stays inside the square.
        const QImage image = BarImage::render(logo, px);
        int inked = 0;
        for (int y = 0; y < px; ++y)
            for (int x = 0; x < px; ++x) inked += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(inked, px) << px;
    }
    // A wide slot gets the same content, not a stretched one.
    EXPECT_EQ(cpu.actualSize(QSize(64, 18)), QSize(18, 18));
}

TEST(Popover, OpensOffThePanelAndStaysInsideTheFreeArea) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(390, 500);
    const QRect topPanel(0, 32, 1920, 1048);    // a 32-pixel bar at the top (GNOME Shell)
    const QRect bottomPanel(0, 0, 1920, 1040);  // a 40-pixel panel at the bottom
    const QRect leftDock(64, 0, 1856, 1080);
    const QRect rightDock(0, 0, 1856, 1080);
    const QRect secondScreen(1920, 0, 1280, 1024);
    const QRect secondFree(1920, 28, 1280, 996);
    // A small laptop, a virtual machine, or 1920 x 1080 at 150 %; the overview is 392 x 714.
    const QRect small(0, 0, 1280, 720);
    const QRect smallTopPanel(0, 22, 1280, 698);
    const QRect smallBottomPanel(0, 0, 1280, 690);
    const QSize overview(392, 714);
    auto at = [](int x, int y) { return QRect(x, y, 1, 1); };
    struct Case {
        const char* name;
        QRect anchor;
        QSize size;
        QRect screen;
        QRect available;
        QRect want;
    } cases[] = {
        {"top panel: the host's click", at(1700, 12), size, screen, topPanel, {1505, 38, 390, 500}},
        {"top panel: the icon", QRect(1700, 4, 24, 24), size, screen, topPanel, {1516, 38, 390, 500}},
        {"top panel, right corner", at(1915, 10), size, screen, topPanel, {1526, 38, 390, 500}},
        {"top panel, left corner", at(3, 3), size, screen, topPanel, {4, 38, 390, 500}},
        {"bottom panel", at(300, 1060), size, screen, bottomPanel, {105, 534, 390, 500}},
        {"bottom panel, left corner", at(5, 1075), size, screen, bottomPanel, {4, 534, 390, 500}},
        {"bottom panel: the icon", QRect(1800, 1048, 24, 24), size, screen, bottomPanel, {1526, 534, 390, 500}},
        {"dock at the left", at(30, 500), size, screen, leftDock, {70, 250, 390, 500}},
        {"dock at the left, near the bottom", at(30, 1000), size, screen, leftDock, {70, 576, 390, 500}},
        {"dock at the right", at(1890, 300), size, screen, rightDock, {1460, 50, 390, 500}},
        {"dock at the right, near the top", at(1890, 20), size, screen, rightDock, {1460, 4, 390, 500}},
        {"a panel on the second screen", at(2500, 10), size, secondScreen, secondFree, {2305, 34, 390, 500}},
        {"no room reserved: icon at the top", QRect(1700, 0, 24, 24), size, screen, screen, {1516, 30, 390, 500}},
        {"no room reserved: icon at the bottom", QRect(600, 1056, 24, 24), size, screen, screen, {416, 550, 390, 500}},
        {"the pointer in the middle, too tall for either side: the larger room",
         at(960, 540),
         QSize(390, 1000),
         screen,
         screen,
         {765, 4, 390, 530}},
        {"taller than the free area", at(1700, 12), QSize(390, 1100), screen, topPanel, {1505, 38, 390, 1038}},
        {"wider than the free area", at(100, 12), QSize(2000, 300), screen, topPanel, {0, 38, 2000, 300}},
        {"taller than a docked area", at(30, 500), QSize(390, 1200), screen, leftDock, {70, 4, 390, 1072}},
        {"720 high, a top panel that reserves no room",
         QRect(1240, 0, 22, 22),
         overview,
         small,
         small,
         {884, 28, 392, 688}},
        {"720 high, a top panel that reserves its room",
         at(1250, 11),
         overview,
         small,
         smallTopPanel,
         {884, 28, 392, 688}},
        {"720 high, a bottom panel", at(640, 705), overview, small, smallBottomPanel, {444, 4, 392, 680}},
        {"720 high, no panel at all: the pointer", at(640, 360), overview, small, small, {444, 4, 392, 350}},
        // A bar that reserves no room (sway's, or any seen through XWayland)
        // and a host that gives the click: clear of a bar twice as deep as the
        // click lies from the edge, and at least as deep as a panel is.
        {"a click on a top bar that reserves no room", at(1260, 15), overview, small, small, {884, 38, 392, 678}},
        {"a click near the top of the icon", at(1260, 6), overview, small, small, {884, 38, 392, 678}},
        {"a click low on a deep top panel", at(1000, 30), size, screen, screen, {805, 67, 390, 500}},
        {"a click on a bottom bar that reserves no room", at(640, 705), overview, small, small, {444, 4, 392, 678}},
        {"a click on the top edge itself", at(700, 0), size, screen, screen, {505, 38, 390, 500}},
        {"a click lower down is a pointer, not a panel", at(700, 40), size, screen, screen, {505, 47, 390, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect got = Popover::placement(c.anchor, c.size, c.screen, c.available);
        EXPECT_EQ(got, c.want);
        // Never over the icon or a panel: inside the free area whenever it is wide enough.
        EXPECT_FALSE(got.intersects(c.anchor));
        if (c.size.width() <= c.available.width()) { EXPECT_TRUE(c.available.contains(got)); }
        EXPECT_LE(got.height(), c.size.height());
    }
}

TEST(Popover, ShowsAtTheAnchorItIsGiven) {
    Popover popover;
    showSample(popover);
    EXPECT_EQ(popover.anchor(), QRect(300, 5, 1, 1));
    QScreen* screen = QGuiApplication::screenAt(QPoint(300, 5));
    ASSERT_NE(screen, nullptr);
    // The content's own size and its hairline border.
    EXPECT_EQ(popover.size(), QSize(202, 152));
    EXPECT_EQ(popover.geometry(),
              Popover::placement(QRect(300, 5, 1, 1), popover.size(), screen->geometry(), screen->availableGeometry()));
    popover.performClose();
}

TEST(Popover, ContentTallerThanTheScreenScrollsAndFollowsItsSize) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect free = screen->availableGeometry();
    const QRect icon(free.right() - 40, free.top(), 20, 20);
    Popover popover;
    auto* content = new QWidget;
    content->setFixedSize(300, free.height() + 200);
    popover.setContent(content);
    popover.showAt(icon);
    QCoreApplication::processEvents();
    EXPECT_TRUE(free.contains(popover.geometry()));
    EXPECT_FALSE(popover.geometry().intersects(icon));
    EXPECT_LT(popover.height(), content->height());
    EXPECT_EQ(content->height(), free.height() + 200) << "the content keeps its height and scrolls";
    EXPECT_EQ(content->width(), 300) << "the scroll bar comes beside it";
    auto* scroll = popover.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);

    // Content that shrinks takes its own size again, beside the same icon.
    content->setFixedSize(300, 200);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(popover.size(), QSize(302, 202));
    EXPECT_EQ(popover.geometry(), Popover::placement(icon, QSize(302, 202), screen->geometry(), free));
    popover.performClose();
}

// Escape closes the popover wherever the keyboard is: in Vorla's main window
// (a compositor may leave the keys there) as in the popover itself.
TEST(Popover, EscapeInAnyOfVorlasWindowsClosesIt) {
    for (const bool inPopover : {false, true}) {
        SCOPED_TRACE(inPopover ? "in the popover" : "in another window");
        QWidget window;
        window.resize(200, 100);
        window.show();
        Popover popover;
        showSample(popover);
        ASSERT_TRUE(popover.isShown());
        QTest::keyClick(&window, Qt::Key_A);
        EXPECT_TRUE(popover.isShown()) << "other keys go where they went";
        QTest::keyClick(inPopover ? static_cast<QWidget*>(&popover) : &window, Qt::Key_Escape);
        EXPECT_FALSE(popover.isShown());
    }
}

namespace {
// A popover that is handed the X server's focus events as Qt hands them to its window.
class FocusedPopover : public Popover {
public:
    using Popover::Popover;
    void xFocus(uint8_t type, uint8_t mode = XCB_NOTIFY_MODE_NORMAL) {
        xcb_focus_in_event_t event{};
        event.response_type = type;
        event.detail = XCB_NOTIFY_DETAIL_NONLINEAR;
        event.mode = mode;
        qintptr result = 0;
        nativeEvent("xcb_generic_event_t", &event, &result);
    }
};
}  // namespace

// A popover the window manager manages (KWin's) closes when the X server
// moves the focus away from the showing that had it, and at nothing Qt says
// of its activation: Qt tells of a lost focus 100 ms late, so its word about
// the showing just closed (by Escape, or a click elsewhere) can come after a
// new showing got the focus, and must not close it. A popup closes at Qt's
// deactivation.
TEST(Popover, AManagedPopoverClosesOnlyWhenTheXServerTakesItsFocus) {
    enum Step { focusIn, focusOut, keyboardGrab, qtDeactivates, reopened, settled };
    struct Case {
        const char* name;
        Popover::Kind kind;
        std::vector<Step> steps;
        bool shown;
    };
    const Case cases[] = {
        {"focus, then Qt's late deactivation", Popover::Kind::managed, {focusIn, qtDeactivates, settled}, true},
        {"Qt's deactivation before the focus", Popover::Kind::managed, {qtDeactivates, focusIn, settled}, true},
        {"the focus moves away", Popover::Kind::managed, {focusIn, focusOut, settled}, false},
        {"a keyboard grab", Popover::Kind::managed, {focusIn, keyboardGrab, settled}, true},
        {"a loss of focus before this showing had it", Popover::Kind::managed, {focusOut, settled}, true},
        {"the close of a showing closed and opened again",
         Popover::Kind::managed,
         {focusIn, focusOut, reopened, settled},
         true},
        {"a popup at Qt's deactivation", Popover::Kind::popup, {qtDeactivates}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusedPopover popover(c.kind);
        ASSERT_EQ(popover.isManaged(), c.kind == Popover::Kind::managed);
        showSample(popover);
        ASSERT_TRUE(popover.isShown());
        for (const Step step : c.steps) {
            switch (step) {
            case focusIn: popover.xFocus(XCB_FOCUS_IN); break;
            case focusOut: popover.xFocus(XCB_FOCUS_OUT); break;
            case keyboardGrab: popover.xFocus(XCB_FOCUS_OUT, XCB_NOTIFY_MODE_GRAB); break;
            case qtDeactivates: {
                QEvent deactivate(QEvent::WindowDeactivate);
                QCoreApplication::sendEvent(&popover, &deactivate);
                break;
            }
            case reopened:
                popover.performClose();
                popover.showAt(QRect(300, 5, 1, 1));
                break;
            case settled:
                for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
                break;
            }
        }
        EXPECT_EQ(popover.isShown(), c.shown);
        popover.performClose();
    }
}

// Opened at the pointer because the host gave no position: on a screen where
// nothing is reserved (a 34-pixel bar under sway, as XWayland sees it) the
// popover keeps clear of a panel's depth at the top and bottom edges.
TEST(Popover, AtAnUnknownPositionItKeepsClearOfUnreservedEdges) {
    const QRect screen(0, 0, 1280, 720);
    struct Case {
        const char* name;
        QPoint pointer;
        QSize size;
        QRect available;
    };
    const Case cases[] = {
        {"pointer low, tall popover", {600, 700}, {322, 678}, screen},
        {"pointer at the origin", {0, 0}, {322, 400}, screen},
        {"pointer in the middle", {640, 360}, {322, 500}, screen},
        {"pointer on a 34-pixel top bar", {1200, 17}, {322, 400}, screen},
        {"a reserved top panel", {600, 10}, {322, 400}, QRect(0, 30, 1280, 690)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect got = Popover::placementAtPointer(c.pointer, c.size, screen, c.available);
        EXPECT_GE(got.top(), std::max(c.available.top(), 34)) << "below the bar";
        EXPECT_LE(got.bottom(), screen.bottom() - 34);
        EXPECT_TRUE(screen.contains(got));
        EXPECT_GT(got.height(), 0);
    }
}

// On a screen too short for the overview (1280 x 720 with a bottom panel), the
// tiles scroll and the footer with "Open Vorla", Settings and Quit stays whole
// in sight at the popover's bottom.
TEST(Popover, FooterStaysInSightWhileTheBodyScrolls) {
    resetDefaults();
    EmptyStore es;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect free = screen->availableGeometry();
    const QRect icon(free.right() - 40, free.bottom() - 20, 20, 20);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "overview" : "page popup");
        Popover popover;
        QWidget* content = nullptr;
        QList<QWidget*> buttons;
        if (kind == 0) {
            auto* overview = new OverviewPopup(*es, {}, Services::powerManager(), Services::devManager());
            buttons = {overview->openButton(), overview->settingsButton(), overview->quitButton()};
            content = overview;
        } else {
            auto* popup = new MenuPopup(Page::cpu, *es, {});
            buttons = {popup->openButton(), popup->quitButton()};
            content = popup;
        }
        // Taller than the screen's free area, as the overview is at 1280 x 720.
        content->setMinimumHeight(free.height() + 100);
        popover.setContent(content);
        popover.showAt(icon);
        QCoreApplication::processEvents();
        auto* scroll = popover.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the body scrolls";
        EXPECT_TRUE(free.contains(popover.geometry()));
        const QRect shown = popover.rect();
        for (QWidget* b : buttons) {
            ASSERT_NE(b, nullptr);
            const QRect at(b->mapTo(&popover, QPoint(0, 0)), b->size());
            EXPECT_TRUE(b->isVisibleTo(&popover));
            EXPECT_TRUE(shown.contains(at)) << "button at " << at.y() << ", popover " << shown.height() << " high";
            EXPECT_FALSE(scroll->isAncestorOf(b)) << "the footer does not scroll away";
        }
        // The footer goes with its content.
        QPointer<QWidget> footer = popover.footer();
        ASSERT_TRUE(footer);
        popover.setContent(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(footer);
        popover.performClose();
    }
}

// ---- Tray ink and small sizes

namespace {

// Puts the desktop and the appearance back as they were found.
struct DesktopState {
    ~DesktopState() {
        LinuxDesktop::instance().setPanelSeen(std::nullopt);
        LinuxDesktop::instance().setCurrentDesktopForTesting(std::nullopt);
        LinuxDesktop::instance().setColorSchemeForTesting(0);
        LookStore::applyAppearance(Appearance::light);
        QCoreApplication::processEvents();
    }
};

// The colour of the most opaque pixels of a rendering.
QColor strongestInk(const QImage& image) {
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() > best.alpha()) best = c;
        }
    return best;
}

bool isInk(QRgb px, const QColor& ink) {
    const QColor c = QColor::fromRgba(px);
    return c.alpha() >= 200 && std::abs(c.lightness() - ink.lightness()) < 40;
}

}  // namespace

TEST(StatusImages, InkFollowsThePanelNeverTheAppsAppearance) {
    DesktopState restore;
    struct Case {
        const char* name;
        const char* currentDesktop;
        uint scheme;
        Appearance appearance;
        bool lightInk;
    } cases[] = {
        {"GNOME Shell's dark top bar, light look", "GNOME", 2, Appearance::light, true},
        {"GNOME Shell under Ubuntu, no scheme", "ubuntu:GNOME", 0, Appearance::light, true},
        {"GNOME Flashback's panel follows the scheme", "GNOME-Flashback:GNOME", 2, Appearance::dark, false},
        {"dark scheme elsewhere, light look", "KDE", 1, Appearance::light, true},
        {"light scheme elsewhere, dark look", "KDE", 2, Appearance::dark, false},
        {"no scheme elsewhere, dark look", "XFCE", 0, Appearance::dark, false},
    };
    for (const Case& c : cases) {
        LinuxDesktop::instance().setCurrentDesktopForTesting(QString::fromLatin1(c.currentDesktop));
        LinuxDesktop::instance().setColorSchemeForTesting(c.scheme);
        LookStore::applyAppearance(c.appearance);
        QCoreApplication::processEvents();
        const QColor want = BarImage::ink(c.lightInk);
        EXPECT_EQ(BarImage::ink(), want) << c.name;
        EXPECT_EQ(BarImage::rim(), BarImage::rim(c.lightInk)) << c.name;
        for (const QIcon& icon : {BarImage::logo(), BarImage::make("cpu.fill")})
            for (int px : {16, 22, 32}) {
                const QColor got = strongestInk(BarImage::render(icon, px));
                EXPECT_LT(std::abs(got.lightness() - want.lightness()), 30) << c.name << " at " << px;
            }
    }
    // The contrasting rim stays: a light ink has a dark rim and the other way round.
    EXPECT_LT(BarImage::rim(true).lightness(), 50);
    EXPECT_GT(BarImage::rim(false).lightness(), 200);
    EXPECT_GT(BarImage::rim(true).alpha(), 0);
}

// A desktop that publishes no dark scheme (openbox with trayer, a D-Bus tray
// host on a dark panel) or even a light one: the ink follows the panel seen
// behind the icons, and the 16-pixel glyphs read at 4.5:1 or better on dark
// and light panels alike, with a body of ink, not just a rim.
TEST(StatusImages, GlyphsReadOnThePanelTheySitOn) {
    DesktopState restore;
    LinuxDesktop::instance().setCurrentDesktopForTesting(QString("XFCE"));
    for (const uint scheme : {0u, 2u}) {
        LinuxDesktop::instance().setColorSchemeForTesting(scheme);
        for (const char* panelName : {"#1F1F1F", "#2F2F2F", "#F0F0F0", "#FFFFFF"}) {
            const QColor panel(QString::fromLatin1(panelName));
            LinuxDesktop::instance().setPanelSeen(TrayPanel::isDark(panel));
            for (const char* symbol : {"dot.radiowaves.left.and.right", "cpu.fill", "thermometer.medium", ""}) {
                SCOPED_TRACE(std::string(panelName) + " scheme " + std::to_string(scheme) + " " + symbol);
                QImage shown(16, 16, QImage::Format_ARGB32_Premultiplied);
                shown.fill(panel);
                {
                    QPainter p(&shown);
                    p.drawImage(0, 0, BarImage::render(*symbol ? BarImage::make(symbol) : BarImage::logo(), 16));
                }
                int readable = 0;
                double best = 1;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const double ratio = Theme::contrastRatio(QColor::fromRgb(shown.pixel(x, y)), panel);
                        best = std::max(best, ratio);
                        readable += ratio >= 4.5;
                    }
                EXPECT_GE(best, 4.5);
                EXPECT_GE(readable, 16) << "pixels of ink at 4.5:1";
            }
        }
    }
}

TEST(StatusImages, TheTraysInkFollowsTheSchemeWhileTheAppearanceIsFixed) {
    DesktopState restore;
    EmptyStore store;
    resetDefaults();
    Defaults::shared().set("mod.cpu", true);
    LinuxDesktop::instance().setCurrentDesktopForTesting(QString("KDE"));
    LinuxDesktop::instance().setColorSchemeForTesting(2);
    LookStore::applyAppearance(Appearance::dark);
    QCoreApplication::processEvents();
    StatusBarController bar(*store, Defaults::shared(), false);
    const QColor before = strongestInk(BarImage::render(bar.item(Page::cpu)->image(), 22));
    EXPECT_LT(before.lightness(), 80);

    LinuxDesktop::instance().setColorSchemeForTesting(1);
    const QColor after = strongestInk(BarImage::render(bar.item(Page::cpu)->image(), 22));
    EXPECT_GT(after.lightness(), 200);
    resetDefaults();
}

TEST(StatusImages, StayRecognisableAtSixteenPixels) {
    DesktopState restore;
    LinuxDesktop::instance().setCurrentDesktopForTesting(QString("GNOME"));
    const QColor ink = BarImage::ink();

    // The chip: a hollow package with a die, not a filled disc. Its middle
    // holds both ink and clear pixels.
    const QImage cpu = BarImage::render(BarImage::make("cpu.fill"), 16);
    int clear = 0, inked = 0;
    for (int y = 5; y < 11; ++y)
        for (int x = 5; x < 11; ++x) {
            clear += qAlpha(cpu.pixel(x, y)) == 0;
            inked += isInk(cpu.pixel(x, y), ink);
        }
    EXPECT_GE(clear, 8);
    EXPECT_GE(inked, 4);

    // The logo: down its middle, the arc, a gap, the pulse, a gap, in that order.
    const QImage logo = BarImage::render(BarImage::logo(), 16);
    QString column;
    for (int y = 0; y < 16; ++y) {
        const char c = isInk(logo.pixel(7, y), ink) || isInk(logo.pixel(8, y), ink) ? '#' : '.';
        if (column.isEmpty() || column.back() != QLatin1Char(c)) column += QLatin1Char(c);
    }
    EXPECT_TRUE(column.contains("#.#")) << column.toStdString();

    // Every symbol of a tray item has a small drawing, which draws something
    // that is neither a blot nor a speck.
    const QStringList symbols = {"cpu.fill",
                                 "display",
                                 "memorychip.fill",
                                 "internaldrive.fill",
                                 "thermometer.medium",
                                 "arrow.up.arrow.down.circle.fill",
                                 "battery.75percent",
                                 "battery.100.bolt",
                                 "cup.and.saucer.fill",
                                 "moon.zzz.fill",
                                 "hammer.fill",
                                 "dot.radiowaves.left.and.right"};
    for (const QString& name : symbols) {
        EXPECT_TRUE(BarImage::hasSmallDrawing(name)) << name.toStdString();
        for (int px : {16, 22}) {
            const QImage image = BarImage::render(BarImage::make(name), px);
            int ink16 = 0;
            for (int y = 0; y < px; ++y)
                for (int x = 0; x < px; ++x) ink16 += isInk(image.pixel(x, y), ink);
            const double share = double(ink16) / (px * px);
            EXPECT_GT(share, 0.12) << name.toStdString() << " at " << px;
            EXPECT_LT(share, 0.62) << name.toStdString() << " at " << px;
        }
    }
    EXPECT_FALSE(BarImage::hasSmallDrawing("gearshape"));
}
