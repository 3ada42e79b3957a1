#include "MenuBarTestSupport.h"
#include "TestUtil.h"

#include "app/Overview.h"
#include "app/Popover.h"
#include "app/PopupFrame.h"
#include "app/StatusBarController.h"
#include "app/StatusImages.h"
#include "metrics/Format.h"
#include "platform/Defaults.h"
#include "ui/Lang.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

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
        controller = std::make_unique<StatusBarController>(*store, false);
        return *controller;
    }
    // Lets queued work (the close notice's registration change) run.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    EmptyStore store;
    std::unique_ptr<StatusBarController> controller;
};

QStringList names(const StatusBarController& c) {
    QStringList out;
    if (c.overviewItem()) out << c.overviewItem()->autosaveName();
    for (Page p : c.shownPages()) out << c.item(p)->autosaveName();
    return out;
}

} // namespace

TEST_F(StatusBar, ItemsAndMenuBarNeedsFollowTheStoredSettings) {
    struct Case {
        const char* name;
        QJsonObject settings;
        QStringList items;
        Need menubar;
    };
    const Case cases[] = {
        {"nothing stored", {}, {"Vorla.overview"}, {}},
        {"cpu", {{"mod.cpu", true}}, {"Vorla.overview", "Vorla.mod.cpu"}, Metric::Cpu},
        {"cpu and sensors", {{"mod.cpu", true}, {"mod.sensors", true}}, {"Vorla.overview", "Vorla.mod.cpu", "Vorla.mod.sensors"}, Metric::Cpu | Metric::Temps},
        {"items that add no needs",
         {{"mod.power", true}, {"mod.developer", true}, {"mod.bluetooth", true}},
         {"Vorla.overview", "Vorla.mod.power", "Vorla.mod.developer", "Vorla.mod.bluetooth"}, {}},
        {"every page",
         {{"mod.cpu", true}, {"mod.gpu", true}, {"mod.ram", true}, {"mod.disk", true}, {"mod.sensors", true},
          {"mod.network", true}, {"mod.battery", true}, {"mod.power", true}, {"mod.developer", true}, {"mod.bluetooth", true}},
         {"Vorla.overview", "Vorla.mod.cpu", "Vorla.mod.gpu", "Vorla.mod.ram", "Vorla.mod.disk", "Vorla.mod.sensors",
          "Vorla.mod.network", "Vorla.mod.battery", "Vorla.mod.power", "Vorla.mod.developer", "Vorla.mod.bluetooth"},
         Metric::Cpu | Metric::Gpu | Metric::Mem | Metric::Disk | Metric::Temps | Metric::NetRate |
             Metric::Battery},
        {"overview off", {{"mod.overview", false}, {"mod.ram", true}}, {"Vorla.mod.ram"}, Metric::Mem},
        {"text instead of a Boolean", {{"mod.overview", "no"}, {"mod.cpu", "true"}, {"mod.gpu", 1}}, {"Vorla.overview"}, {}},
        {"explicitly off", {{"mod.network", false}, {"mod.battery", true}}, {"Vorla.overview", "Vorla.mod.battery"}, Metric::Battery},
    };
    for (const Case& c : cases) {
        resetDefaults();
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it) Defaults::shared().set(it.key(), it.value());
        StatusBarController& bar = make();
        EXPECT_EQ(names(bar), c.items) << c.name;
        EXPECT_EQ(store->needsOf("menubar"), c.menubar) << c.name;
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
    EXPECT_EQ(store->needsOf("menubar"), Need(Metric::Gpu));

    // An unrelated setting creates and removes nothing.
    StatusItem* gpu = bar.item(Page::gpu);
    Defaults::shared().set("dev.autoResume", 15);
    EXPECT_EQ(bar.item(Page::gpu), gpu);
    EXPECT_EQ(store->needsOf("menubar"), Need(Metric::Gpu));

    Defaults::shared().set("mod.gpu", false);
    EXPECT_EQ(bar.item(Page::gpu), nullptr);
    EXPECT_EQ(store->needsOf("menubar"), Need());

    Defaults::shared().set("mod.overview", false);
    EXPECT_EQ(bar.overviewItem(), nullptr);
    Defaults::shared().remove("mod.overview");
    EXPECT_NE(bar.overviewItem(), nullptr);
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
    QTest::qWait(350);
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
}

TEST_F(StatusBar, TurningAnItemOffClosesItsPopover) {
    Defaults::shared().set("mod.cpu", true);
    Defaults::shared().set("mod.ram", true);
    StatusBarController& bar = make();

    bar.clicked(bar.item(Page::cpu));
    Defaults::shared().set("mod.ram", false);   // another page: stays open
    EXPECT_TRUE(bar.popoverShown());
    Defaults::shared().set("mod.cpu", false);
    EXPECT_FALSE(bar.popoverShown());
    settle();
    EXPECT_EQ(store->needsOf("popup"), Need());

    Defaults::shared().set("mod.ram", true);
    bar.clicked(bar.item(Page::ram));
    Defaults::shared().set("mod.overview", false);   // closes whatever it shows
    EXPECT_FALSE(bar.popoverShown());
}

TEST_F(StatusBar, DebugPopupOpensTheNamedItemThreeSecondsLater) {
    Defaults::shared().set("mod.cpu", true);
    struct Case {
        const char* which;
        bool opens;
        std::optional<Page> current;
    };
    const Case cases[] = {{"Overview", true, std::nullopt}, {"CPU", true, Page::cpu}, {"cpu", false, {}},
                          {"Nothing", false, {}}, {"GPU", false, {}}};
    std::vector<std::unique_ptr<StatusBarController>> bars;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const Case& c : cases) {
        Defaults::shared().set("debugPopup", QString::fromLatin1(c.which));
        bars.push_back(std::make_unique<StatusBarController>(*store, false));
        spies.push_back(std::make_unique<QSignalSpy>(bars.back().get(), &StatusBarController::popoverOpened));
    }
    QTest::qWait(2500);
    for (auto& spy : spies) EXPECT_EQ(spy->count(), 0);
    // Due at 3 s; a loaded machine may deliver the timer a little late.
    QElapsedTimer waited;
    waited.start();
    auto allOpened = [&] {
        for (size_t i = 0; i < std::size(cases); ++i)
            if (cases[i].opens && spies[i]->count() == 0) return false;
        return true;
    };
    while (!allOpened() && waited.elapsed() < 5000) QTest::qWait(50);
    QTest::qWait(100);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(spies[i]->count(), cases[i].opens ? 1 : 0) << cases[i].which;
        if (cases[i].opens) EXPECT_EQ(bars[i]->current(), cases[i].current) << cases[i].which;
    }
    bars.clear();
    settle();
}

TEST_F(StatusBar, RefreshesAreThrottledPerSource) {
    StatusBarController& bar = make();
    settle();
    const int start = bar.refreshCount();

    // 30 store changes over about 1.5 s: the first at once, then at most one
    // per 700 ms (bounds from the time the loop really took).
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < 30; ++i) {
        emit store->changed();
        QTest::qWait(50);
    }
    int most = 2 + int(took.elapsed() / StatusBarController::storeThrottleMs);
    QTest::qWait(750);
    const int fromStore = bar.refreshCount() - start;
    EXPECT_GE(fromStore, 2);
    EXPECT_LE(fromStore, most);
    EXPECT_LT(fromStore, 30);

    // Power-manager changes: at most one per second.
    const int before = bar.refreshCount();
    took.restart();
    for (int i = 0; i < 30; ++i) {
        emit PowerManager::shared().willChange();
        QTest::qWait(50);
    }
    most = 2 + int(took.elapsed() / StatusBarController::powerThrottleMs);
    QTest::qWait(1050);
    const int fromPower = bar.refreshCount() - before;
    EXPECT_GE(fromPower, 2);
    EXPECT_LE(fromPower, most);
}

TEST(Throttle, DeliversTheFirstPokeAtOnceAndFoldsTheRestOfTheWindow) {
    int delivered = 0;
    Throttle t(200, [&] { ++delivered; });
    for (int i = 0; i < 10; ++i) t.poke();
    EXPECT_EQ(delivered, 0);   // never inside the publisher's turn
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 1);
    QTest::qWait(260);
    EXPECT_EQ(delivered, 2);   // the latest poke of the window
    QTest::qWait(260);
    EXPECT_EQ(delivered, 2);   // nothing new, nothing delivered
    t.poke();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 3);
}

TEST_F(StatusBar, TooltipsFollowTheStoreAndStayEnglish) {
    PowerFields restore;
    StatusBarController& bar = make();
    Store& s = *store;
    s.cpu.total = 0.234;
    s.gpu.util = 0.5;
    s.mem.used = 8.0 * (1 << 30);
    s.mem.total = 16.0 * (1 << 30);
    s.rxRate = 1500000;
    s.txRate = 20000;
    s.battery = BatterySample{87, false, false, std::nullopt};
    PowerManager::shared().active = false;

    struct Case {
        Page page;
        QString tip;
    };
    const Case cases[] = {
        {Page::cpu, "CPU 23%"},
        {Page::gpu, "GPU 50%"},
        {Page::ram, "RAM 50%"},
        {Page::disk, "Disk 0%"},
        {Page::sensors, "Sensors"},
        {Page::network, fmtRate(1500000) + " down · " + fmtRate(20000) + " up"},
        {Page::battery, "Battery 87%"},
        {Page::power, "Sleeping normally"},
        {Page::developer, "Developer"},
        {Page::bluetooth, "Bluetooth"},
    };
    Lang::shared().setCode("ms");
    for (const Case& c : cases) EXPECT_EQ(bar.tip(c.page), c.tip) << pageTitle(c.page).toStdString();
    Lang::shared().setCode("en");

    s.temps = {{"CPU die", 61}, {"NAND", 40}};
    EXPECT_EQ(bar.tip(Page::sensors), "CPU " + fmtTemp(61));
    s.battery.reset();
    EXPECT_EQ(bar.tip(Page::battery), "Battery");
    PowerManager::shared().active = true;
    EXPECT_EQ(bar.tip(Page::power), "Keeping awake");
}

TEST_F(StatusBar, OnlyBatteryAndPowerImagesFollowTheirState) {
    PowerFields restore;
    PowerManager::shared().active = false;
    for (Page p : StatusBarController::order) Defaults::shared().set(StatusBarController::settingsKey(p), true);
    StatusBarController& bar = make();
    Store& s = *store;
    s.cpu.total = 0.5;

    EXPECT_EQ(bar.symbol(Page::battery), "battery.75percent");
    EXPECT_EQ(bar.symbol(Page::power), "moon.zzz.fill");
    int builds = bar.imageBuilds();
    bar.refresh();
    EXPECT_EQ(bar.imageBuilds(), builds);             // nothing changed: no image is drawn again
    EXPECT_EQ(bar.item(Page::cpu)->toolTip(), "CPU 50%");  // but every tooltip is set

    s.battery = BatterySample{40, true, true, std::nullopt};
    bar.refresh();
    EXPECT_EQ(bar.imageBuilds(), builds + 1);
    EXPECT_EQ(bar.imageKey(Page::battery), "true");
    EXPECT_EQ(bar.symbol(Page::battery), "battery.100.bolt");

    builds = bar.imageBuilds();
    PowerManager::shared().active = true;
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

TEST_F(StatusBar, ClearingStaleStateKeepsEverythingButThePositionRecords) {
    Defaults& d = Defaults::shared();
    d.set("NSStatusItem Preferred Position Item-0", 1200);
    d.set("NSStatusItem Preferred Position Item-3", 1100);
    d.set("NSStatusItem VisibleCC Item-1", true);
    d.set("NSStatusItem Preferred Position Vorla.overview", 900);
    d.set("mod.cpu", true);
    StatusBarController::clearStaleStatusItemState();
    EXPECT_FALSE(d.contains("NSStatusItem Preferred Position Item-0"));
    EXPECT_FALSE(d.contains("NSStatusItem Preferred Position Item-3"));
    EXPECT_FALSE(d.contains("NSStatusItem VisibleCC Item-1"));
    EXPECT_TRUE(d.contains("NSStatusItem Preferred Position Vorla.overview"));
    EXPECT_TRUE(d.contains("mod.cpu"));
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

TEST(Popover, OpensBelowATopTrayAboveABottomOneAndStaysOnScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize size(320, 400);
    // Tray at the top right: below the icon, pulled inside the right edge.
    EXPECT_EQ(Popover::placement(QRect(1250, 0, 22, 22), size, screen), QPoint(1280 - 4 - 320, 22 + 6));
    // Tray at the bottom: above the icon.
    const QRect bottom(600, 778, 22, 22);
    EXPECT_EQ(Popover::placement(bottom, size, screen), QPoint(bottom.center().x() - 160, 778 - 6 - 400));
    // At the left edge.
    EXPECT_EQ(Popover::placement(QRect(0, 0, 22, 22), size, screen).x(), 4);
    // Taller than the room either side: kept on the screen.
    const QPoint tall = Popover::placement(QRect(600, 390, 22, 22), QSize(320, 700), screen);
    EXPECT_GE(tall.y(), 0);
    EXPECT_LE(tall.y() + 700, 800);
}
