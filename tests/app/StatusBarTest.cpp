#include "MenuBarTestSupport.h"
#include "TestUtil.h"

#include "app/Overview.h"
#include "app/Popover.h"
#include "app/PopupFrame.h"
#include "app/StatusBarController.h"
#include "app/StatusImages.h"
#include "metrics/Format.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "ui/Lang.h"
#include "ui/Looks.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonValue>
#include <QScreen>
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
    // The power page asked for a reading; it is not left running past the test.
    EXPECT_TRUE(waitUntil([] { return PowerManager::shared().pendingTasks() == 0; }, 30000));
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
        if (cases[i].opens) { EXPECT_EQ(bars[i]->current(), cases[i].current) << cases[i].which; }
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

TEST(Popover, OpensOffThePanelAndStaysInsideTheFreeArea) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(390, 500);
    const QRect topPanel(0, 32, 1920, 1048);      // a 32-pixel bar at the top (GNOME Shell)
    const QRect bottomPanel(0, 0, 1920, 1040);    // a 40-pixel panel at the bottom
    const QRect leftDock(64, 0, 1856, 1080);
    const QRect rightDock(0, 0, 1856, 1080);
    const QRect secondScreen(1920, 0, 1280, 1024);
    const QRect secondFree(1920, 28, 1280, 996);
    auto at = [](int x, int y) { return QRect(x, y, 1, 1); };
    struct Case {
        const char* name;
        QRect anchor;
        QSize size;
        QRect screen;
        QRect available;
        QPoint want;
    } cases[] = {
        {"top panel: the host's click", at(1700, 12), size, screen, topPanel, {1505, 38}},
        {"top panel: the icon", QRect(1700, 4, 24, 24), size, screen, topPanel, {1516, 38}},
        {"top panel, right corner", at(1915, 10), size, screen, topPanel, {1526, 38}},
        {"top panel, left corner", at(3, 3), size, screen, topPanel, {4, 38}},
        {"bottom panel", at(300, 1060), size, screen, bottomPanel, {105, 534}},
        {"bottom panel, left corner", at(5, 1075), size, screen, bottomPanel, {4, 534}},
        {"bottom panel: the icon", QRect(1800, 1048, 24, 24), size, screen, bottomPanel, {1526, 534}},
        {"dock at the left", at(30, 500), size, screen, leftDock, {70, 250}},
        {"dock at the left, near the bottom", at(30, 1000), size, screen, leftDock, {70, 576}},
        {"dock at the right", at(1890, 300), size, screen, rightDock, {1460, 50}},
        {"dock at the right, near the top", at(1890, 20), size, screen, rightDock, {1460, 4}},
        {"a panel on the second screen", at(2500, 10), size, secondScreen, secondFree, {2305, 34}},
        {"no room reserved: icon at the top", QRect(1700, 0, 24, 24), size, screen, screen, {1516, 30}},
        {"no room reserved: icon at the bottom", QRect(600, 1056, 24, 24), size, screen, screen, {416, 550}},
        {"the pointer in the middle, too tall for either side", at(960, 540), QSize(390, 1000), screen, screen, {765, 76}},
        {"taller than the free area", at(1700, 12), QSize(390, 1100), screen, topPanel, {1505, 32}},
        {"wider than the free area", at(100, 12), QSize(2000, 300), screen, topPanel, {0, 38}},
    };
    for (const Case& c : cases) {
        const QPoint got = Popover::placement(c.anchor, c.size, c.screen, c.available);
        EXPECT_EQ(got, c.want) << c.name;
        // Never over a panel: inside the free area whenever it fits there.
        const QRect placed(got, c.size);
        if (c.size.width() <= c.available.width() && c.size.height() <= c.available.height()) {
            EXPECT_TRUE(c.available.contains(placed)) << c.name;
        }
    }
}

TEST(Popover, ShowsAtTheAnchorItIsGiven) {
    Popover popover;
    auto* content = new QWidget;
    content->setFixedSize(200, 150);
    popover.setContent(content);
    popover.showAt(QRect(300, 5, 1, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(popover.anchor(), QRect(300, 5, 1, 1));
    QScreen* screen = QGuiApplication::screenAt(QPoint(300, 5));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(popover.pos(), Popover::placement(QRect(300, 5, 1, 1), popover.size(), screen->geometry(),
                                                screen->availableGeometry()));
    popover.performClose();
}

// ---- Tray ink and small sizes

namespace {

// Puts the desktop and the appearance back as they were found.
struct DesktopState {
    ~DesktopState() {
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

} // namespace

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

TEST(StatusImages, TheTraysInkFollowsTheSchemeWhileTheAppearanceIsFixed) {
    DesktopState restore;
    EmptyStore store;
    resetDefaults();
    Defaults::shared().set("mod.cpu", true);
    LinuxDesktop::instance().setCurrentDesktopForTesting(QString("KDE"));
    LinuxDesktop::instance().setColorSchemeForTesting(2);
    LookStore::applyAppearance(Appearance::dark);
    QCoreApplication::processEvents();
    StatusBarController bar(*store, false);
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
    const QStringList symbols = {"cpu.fill", "display", "memorychip.fill", "internaldrive.fill", "thermometer.medium",
                                 "arrow.up.arrow.down.circle.fill", "battery.75percent", "battery.100.bolt",
                                 "cup.and.saucer.fill", "moon.zzz.fill", "hammer.fill", "dot.radiowaves.left.and.right"};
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
