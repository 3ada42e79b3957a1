#include "FakeTimers.h"
#include "StoreTestAccess.h"
#include "PagesTestSupport.h"
#include "TestUtil.h"

#include "metrics/Format.h"
#include "metrics/Perf.h"
#include "pages/MainWindow.h"
#include "ui/PageHost.h"
#include "ui/PageView.h"
#include "pages/Router.h"
#include "pages/SettingsPage.h"
#include "pages/Sidebar.h"
#include "platform/Defaults.h"
#include "platform/RootVolume.h"
#include "platform/SettingsKeys.h"
#include "ui/Lang.h"
#include "ui/Looks.h"
#include "ui/PageHeader.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// A hosted page body that counts its refreshes and can ask for another page.
class ProbeView : public PageView {
public:
    using PageView::PageView;
    void refresh() override { ++refreshes; }
    void ask(Page p) { emit openPage(p); }
    int refreshes = 0;
};

// Something with a change signal, like the power manager's.
class Notifier : public QObject {
    Q_OBJECT
public:
    bool on = false;
signals:
    void willChange();
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        Router::shared().setPage(std::nullopt);
        PageHost::shared().clear();
        Lang::shared().setCode(QStringLiteral("en"));
        LookStore::shared().setLook(Look::gradient);
        settle();
    }
    void TearDown() override {
        PageHost::shared().clear();
        Router::shared().setPage(std::nullopt);
        Lang::shared().setCode(QStringLiteral("en"));
        LookStore::shared().setLook(Look::gradient);
        settle();
        resetDefaults();
    }
    // A window on screen with its content built. Its start-page delay runs
    // on `timers`, so a slow machine never has it fire in the middle of a test.
    std::unique_ptr<MainWindow> shown() {
        auto w = std::make_unique<MainWindow>(*store, Defaults::shared(), nullptr, timers);
        w->show();
        settle();
        w->updateVisibility();
        return w;
    }
    BlankStore store;
    FakeTimers timers;
};

}  // namespace

TEST_F(MainWindowTest, SubtitlesFollowTheStore) {
    Store& s = *store;
    StoreTestAccess(s).chip = QStringLiteral("Ryzen 7 7840U");
    StoreTestAccess(s).coreCount = 16;
    StoreTestAccess(s).mem.total = 16.0 * 1024 * 1024 * 1024;
    StoreTestAccess(s).diskTotal = 512.0 * 1024 * 1024 * 1024;
    struct Case {
        const char* name;
        Page page;
        std::function<void(Store&)> set;
        QString expected;
    };
    const QString host = s.hostName();
    const Case cases[] = {
        {"dashboard", Page::dashboard, {}, host + " · Ryzen 7 7840U"},
        {"cpu", Page::cpu, {}, "Ryzen 7 7840U · 16 cores"},
        {"gpu without any card", Page::gpu, [](Store& s) { StoreTestAccess(s).gpu.found = false; },
         "No graphics card found"},
        {"gpu without cores", Page::gpu,
         [](Store& s) {
             StoreTestAccess(s).gpu.found = true;
             StoreTestAccess(s).gpu.cores = 0;
         },
         "Ryzen 7 7840U"},
        {"gpu whose driver gives no core count", Page::gpu, [](Store& s) { StoreTestAccess(s).gpu.cores.reset(); },
         "Ryzen 7 7840U"},
        {"gpu with cores", Page::gpu, [](Store& s) { StoreTestAccess(s).gpu.cores = 12; }, "Ryzen 7 7840U · 12 cores"},
        {"ram", Page::ram, {}, "16 GB memory"},
        {"disk", Page::disk, {}, RootVolume::root().displayName() + " · " + fmtBytes(s.diskTotal())},
        {"sensors", Page::sensors,
         [](Store& s) {
             StoreTestAccess(s).temps = {TempSensor{"CPU tdie", 50, SensorKind::cpuDie},
                                         TempSensor{"NAND", 40, SensorKind::drive}};
             StoreTestAccess(s).fans = {FanInfo{0, 1200, 0, 3000}};
         },
         "2 sensors · 1 fan"},
        {"network without interface", Page::network, [](Store& s) { StoreTestAccess(s).net = NetInfo{}; },
         "Not connected"},
        {"network", Page::network,
         [](Store& s) {
             StoreTestAccess(s).net.iface = "wlp2s0";
             StoreTestAccess(s).net.localIP = "192.168.1.20";
         },
         "wlp2s0 · 192.168.1.20"},
        {"no battery", Page::battery, [](Store& s) { StoreTestAccess(s).battery.reset(); }, "No battery"},
        {"charging", Page::battery,
         [](Store& s) {
             StoreTestAccess(s).battery = BatterySample{50, true, true, {}};
         },
         "Charging"},
        {"on AC, not charging", Page::battery,
         [](Store& s) {
             StoreTestAccess(s).battery = BatterySample{100, false, true, {}};
         },
         "On AC power"},
        {"on battery", Page::battery,
         [](Store& s) {
             StoreTestAccess(s).battery = BatterySample{80, false, false, 90};
         },
         "On battery"},
        {"power with nothing registered", Page::power, {}, "Sleeping normally"},
        {"developer", Page::developer, {}, "Developer mode · pause, hibernate or power down heavy apps"},
        {"bluetooth, one of three connected", Page::bluetooth,
         [](Store& s) {
             StoreTestAccess(s).bt = {BTDevice{"a", "Keyboard", {}, true, "keyboard"},
                                      BTDevice{"b", "Mouse", 40, false, "mouse"},
                                      BTDevice{"c", "Phones", {}, false, "headphones"}};
         },
         "1 connected"},
        {"remote with nothing registered", Page::remote, {}, "Disabled"},
        {"settings", Page::settings, {}, "Preferences"},
    };
    for (const Case& c : cases) {
        if (c.set) c.set(s);
        EXPECT_EQ(MainWindow::subtitle(c.page, s), c.expected) << c.name;
    }
}

TEST_F(MainWindowTest, MalaySubtitlesKeepNamesFromTheMachine) {
    Store& s = *store;
    StoreTestAccess(s).chip = QStringLiteral("Overview");  // a name that is also a word of the interface
    StoreTestAccess(s).coreCount = 8;
    StoreTestAccess(s).net.iface = QStringLiteral("Overview");
    StoreTestAccess(s).net.localIP = QStringLiteral("10.0.0.2");
    Lang::shared().setCode(QStringLiteral("ms"));
    EXPECT_EQ(MainWindow::shownSubtitle(Page::cpu, s), "Overview · 8 teras");
    EXPECT_EQ(MainWindow::shownSubtitle(Page::network, s), "Overview · 10.0.0.2");
    EXPECT_EQ(MainWindow::shownSubtitle(Page::bluetooth, s), "0 bersambung");
    EXPECT_EQ(MainWindow::shownSubtitle(Page::settings, s), "Keutamaan");
    StoreTestAccess(s).net = NetInfo{};
    EXPECT_EQ(MainWindow::shownSubtitle(Page::network, s), "Tak bersambung");
    // The English table is unaffected by the language.
    EXPECT_EQ(MainWindow::subtitle(Page::cpu, s), "Overview · 8 cores");
}

TEST_F(MainWindowTest, RegisteredSubtitleFollowsItsSignal) {
    Notifier power;
    PageHost::HostedPage hosted;
    hosted.subtitle = [&power](Store&) {
        return power.on ? QStringLiteral("Keeping your computer awake") : QStringLiteral("Sleeping normally");
    };
    hosted.subtitleChanged = PageHost::watch(&power, &Notifier::willChange);
    ASSERT_TRUE(PageHost::shared().registerPage(Page::power, hosted));
    EXPECT_EQ(MainWindow::subtitle(Page::power, *store), "Sleeping normally");

    auto w = shown();
    w->selectPage(Page::power);
    ASSERT_TRUE(w->header());
    EXPECT_EQ(w->header()->subtitle(), "Sleeping normally");
    // Announced before the change, read after it.
    emit power.willChange();
    power.on = true;
    settle();
    EXPECT_EQ(w->header()->subtitle(), "Keeping your computer awake");
}

TEST_F(MainWindowTest, SidebarHasTwelveRowsThenSettingsAlone) {
    const QList<Page> first = Sidebar::firstSection();
    ASSERT_EQ(first.size(), 12);
    EXPECT_EQ(first.first(), Page::dashboard);
    EXPECT_EQ(first.last(), Page::remote);
    EXPECT_FALSE(first.contains(Page::settings));
    EXPECT_EQ(Sidebar::secondSection(), QList<Page>{Page::settings});

    auto w = shown();
    Sidebar* bar = w->sidebar();
    ASSERT_TRUE(bar);
    // Settings sits below Remote with a gap, not as a thirteenth row.
    EXPECT_GT(bar->rowRect(Page::settings).top(), bar->rowRect(Page::remote).bottom() + Sidebar::rowGap);
    EXPECT_TRUE(bar->capsuleRect().isEmpty());
}

TEST_F(MainWindowTest, UpdateCapsuleFollowsItsCondition) {
    Notifier updater;
    PageHost::shared().setUpdateBadge(
        {[&updater] { return updater.on; }, PageHost::watch(&updater, &Notifier::willChange)});
    auto w = shown();
    EXPECT_FALSE(w->sidebar()->updateShown());
    updater.on = true;
    emit updater.willChange();
    settle();
    EXPECT_TRUE(w->sidebar()->updateShown());
    EXPECT_FALSE(w->sidebar()->capsuleRect().isEmpty());
    EXPECT_TRUE(w->sidebar()->capsuleRect().right() <= w->sidebar()->rowRect(Page::settings).right());
}

TEST_F(MainWindowTest, StartPageIsTheExactTitle) {
    struct Case {
        const char* stored;
        Page expected;
    };
    for (const Case& c : {Case{"CPU", Page::cpu}, Case{"cpu", Page::dashboard}, Case{" CPU", Page::dashboard},
                          Case{"", Page::dashboard}, Case{"Settings", Page::settings}}) {
        Defaults::shared().set(Settings::Key::StartPage, QString::fromLatin1(c.stored));
        auto w = shown();
        EXPECT_EQ(w->page(), c.expected) << c.stored;
        EXPECT_EQ(w->header()->page(), c.expected) << c.stored;
        EXPECT_EQ(store->windowPage(), c.expected) << c.stored;
    }
    // A start page given for the run only counts too.
    Defaults::shared().remove(Settings::Key::StartPage);
    Defaults::shared().setArgumentOverrides({{"startPage", "GPU"}});
    EXPECT_EQ(shown()->page(), Page::gpu);
}

TEST_F(MainWindowTest, StartPageIsReadAgainAfterTheContentComesOnScreen) {
    Defaults::shared().set(Settings::Key::StartPage, QStringLiteral("RAM"));
    // The 0.4 s run on the test's clock: however slowly the window comes up,
    // the page chosen before the delay ends is the one the start page replaces.
    auto w = shown();
    EXPECT_TRUE(w->startPagePending());
    w->selectPage(Page::gpu);  // chosen within the first 0.4 s
    timers.advance(399);
    EXPECT_EQ(w->page(), Page::gpu);
    timers.advance(1);
    EXPECT_FALSE(w->startPagePending());
    EXPECT_EQ(w->page(), Page::ram);

    // Again after a change of language, which builds the content anew.
    w->selectPage(Page::gpu);
    Lang::shared().setCode(QStringLiteral("ms"));
    settle();
    EXPECT_EQ(w->page(), Page::gpu) << "the selection survives the rebuild";
    EXPECT_TRUE(w->startPagePending());
    timers.advance(400);
    EXPECT_EQ(w->page(), Page::ram);

    // A setting that names no page changes nothing.
    Defaults::shared().set(Settings::Key::StartPage, QStringLiteral("ram"));
    w->selectPage(Page::gpu);
    w->lateStartPage();
    EXPECT_EQ(w->page(), Page::gpu);
}

TEST_F(MainWindowTest, RouterRequestsAreOneShot) {
    MainWindow w(*store, Defaults::shared());
    // Made while the window is hidden: waits for the content.
    Router::shared().setPage(Page::network);
    EXPECT_EQ(Router::shared().page(), Page::network);
    w.show();
    settle();
    w.updateVisibility();
    EXPECT_EQ(w.page(), Page::network);
    EXPECT_FALSE(Router::shared().page().has_value());

    // Made while it shows: taken at once.
    Router::shared().setPage(Page::battery);
    EXPECT_EQ(w.page(), Page::battery);
    EXPECT_EQ(store->windowPage(), Page::battery);
    EXPECT_FALSE(Router::shared().page().has_value());

    // The page already shown: unchanged, and still cleared.
    Router::shared().setPage(Page::battery);
    EXPECT_EQ(w.page(), Page::battery);
    EXPECT_FALSE(Router::shared().page().has_value());
}

TEST_F(MainWindowTest, ShowMainWindowBringsTheWindowAtThePage) {
    MainWindow w(*store, Defaults::shared());
    showMainWindow(Page::cpu);
    settle();
    w.updateVisibility();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.page(), Page::cpu);

    // A minimised window comes back, as it was before (maximised stays maximised).
    w.setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
    showMainWindow();
    EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(w.page(), Page::cpu) << "without a page the selection stays";
}

TEST(WindowVisibility, VisibleMeansShownExposedAndNotMinimised) {
    struct Case {
        const char* name;
        bool shown, exposed;
        Qt::WindowStates states;
        bool visible;
    };
    const Case cases[] = {
        {"on screen", true, true, Qt::WindowNoState, true},
        {"maximised", true, true, Qt::WindowMaximized, true},
        {"active full screen", true, true, Qt::WindowFullScreen | Qt::WindowActive, true},
        {"hidden", false, false, Qt::WindowNoState, false},
        {"closed but still mapped", false, true, Qt::WindowNoState, false},
        {"minimised", true, false, Qt::WindowMinimized, false},
        {"minimised, exposure not yet withdrawn", true, true, Qt::WindowMinimized, false},
        {"on another workspace", true, false, Qt::WindowNoState, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::countsAsVisible(c.shown, c.exposed, c.states), c.visible) << c.name;
}

TEST_F(MainWindowTest, WindowNeedsFollowVisibility) {
    const QString window = QStringLiteral("window");
    MainWindow w(*store, Defaults::shared());
    EXPECT_EQ(store->needsOf(window), Need());
    EXPECT_FALSE(w.content());

    w.show();
    settle();
    w.updateVisibility();
    ASSERT_TRUE(store->windowVisible());
    EXPECT_EQ(store->needsOf(window), pageNeed(Page::dashboard));
    EXPECT_TRUE(w.content());

    w.selectPage(Page::cpu);
    EXPECT_EQ(store->needsOf(window), Metric::Cpu | Metric::Temps | Metric::Procs);
    w.selectPage(Page::settings);
    EXPECT_EQ(store->needsOf(window), Need()) << "Settings needs nothing";

    w.selectPage(Page::network);
    w.hide();
    settle();
    w.updateVisibility();
    EXPECT_FALSE(store->windowVisible());
    EXPECT_EQ(store->needsOf(window), Need());
    EXPECT_FALSE(w.content());

    // Shown again: the selected page is built anew and asks again.
    w.show();
    settle();
    w.updateVisibility();
    EXPECT_EQ(w.page(), Page::network);
    EXPECT_EQ(store->needsOf(window), pageNeed(Page::network));
}

TEST_F(MainWindowTest, HidingDestroysThePageViews) {
    QPointer<ProbeView> made;
    PageHost::HostedPage hosted;
    hosted.view = [&made](Store& s, QWidget* parent) {
        made = new ProbeView(s, parent);
        return static_cast<QWidget*>(made.data());
    };
    PageHost::shared().registerPage(Page::developer, hosted);
    auto w = shown();
    w->selectPage(Page::developer);
    ASSERT_TRUE(made);
    EXPECT_EQ(w->pageView(), made.data());

    // Every store change refreshes the view; its own request selects a page.
    const int before = made->refreshes;
    StoreTestAccess(*store).publish();
    EXPECT_EQ(made->refreshes, before + 1);
    made->ask(Page::gpu);
    settle();
    EXPECT_EQ(w->page(), Page::gpu);
    EXPECT_FALSE(made) << "another page replaced it";

    w->selectPage(Page::developer);
    ASSERT_TRUE(made);
    w->hide();
    settle();
    w->updateVisibility();
    settle();
    EXPECT_FALSE(made);
}

TEST_F(MainWindowTest, AClosedWindowGivesUpItsNativeWindowAndComesBackWhereItWas) {
    auto w = shown();
    w->move(40, 30);
    w->selectPage(Page::ram);
    settle();
    ASSERT_NE(w->windowHandle(), nullptr);
    // Shown, it keeps its native window.
    w->releaseNativeWindow();
    EXPECT_NE(w->windowHandle(), nullptr);

    const QPoint at = w->pos();
    w->hide();
    settle();
    w->releaseNativeWindow();
    EXPECT_EQ(w->windowHandle(), nullptr);
    EXPECT_EQ(w->pos(), at);

    w->show();
    settle();
    w->updateVisibility();
    settle();
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_TRUE(w->windowHandle()->isVisible());
    EXPECT_EQ(w->pos(), at);
    EXPECT_EQ(w->page(), Page::ram);
    EXPECT_NE(w->pageView(), nullptr);
}

TEST_F(MainWindowTest, HostedPagesShowTheirHeaderUntilRegistered) {
    auto w = shown();
    for (Page p : {Page::power, Page::developer, Page::remote}) {
        w->selectPage(p);
        ASSERT_TRUE(w->header()) << pageTitle(p).toStdString();
        EXPECT_EQ(w->header()->page(), p);
        EXPECT_FALSE(w->pageBody()) << pageTitle(p).toStdString();
    }
    w->selectPage(Page::settings);
    EXPECT_TRUE(qobject_cast<SettingsPage*>(w->pageBody()));
    EXPECT_FALSE(PageHost::shared().registerPage(Page::cpu, {})) << "only the three hosted pages";
    EXPECT_FALSE(PageHost::shared().registerPage(Page::settings, {}));
}

TEST_F(MainWindowTest, LanguageAndLookRebuildTheContentAndKeepTheSelection) {
    auto w = shown();
    w->selectPage(Page::sensors);
    QPointer<QWidget> before = w->content();
    EXPECT_EQ(w->sidebar()->rowTitle(Page::sensors), "Sensors");

    Lang::shared().setCode(QStringLiteral("ms"));
    settle();
    EXPECT_FALSE(before);
    ASSERT_TRUE(w->content());
    EXPECT_EQ(w->page(), Page::sensors);
    EXPECT_EQ(w->sidebar()->selected(), Page::sensors);
    EXPECT_EQ(w->sidebar()->rowTitle(Page::sensors), "Sensor");
    EXPECT_EQ(store->needsOf("window"), pageNeed(Page::sensors));

    before = w->content();
    LookStore::shared().setLook(Look::flat);
    settle();
    EXPECT_FALSE(before);
    EXPECT_EQ(w->page(), Page::sensors);

    // While hidden nothing is built, and showing builds in the current look.
    w->hide();
    settle();
    w->updateVisibility();
    LookStore::shared().setLook(Look::gradient);
    settle();
    EXPECT_FALSE(w->content());
}

// Choosing a theme or a language on the Settings page makes the page again:
// it stays scrolled where it was, so the next click lands where it was aimed.
TEST_F(MainWindowTest, ARebuildKeepsThePageScrolledWhereItWas) {
    auto w = shown();
    w->resize(MainWindow::smallestSize);
    w->selectPage(Page::settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->transitionRunning(); }, 5000));
    settle();
    auto scrollBar = [&] {
        auto* area = w->content()->findChild<QScrollArea*>();
        return area ? area->verticalScrollBar() : nullptr;
    };
    ASSERT_TRUE(scrollBar());
    ASSERT_GT(scrollBar()->maximum(), 200) << "the Settings page is taller than the window";
    const int scrolled = scrollBar()->maximum() - 40;
    const std::function<void()> changes[] = {
        [] { LookStore::shared().setLook(Look::flat); },
        [] { Lang::shared().setCode(QStringLiteral("ms")); },
    };
    for (const auto& change : changes) {
        scrollBar()->setValue(scrolled);
        QPointer<QWidget> before = w->content();
        change();
        settle();
        ASSERT_FALSE(before) << "the content was made again";
        ASSERT_TRUE(w->content());
        EXPECT_EQ(w->page(), Page::settings);
        EXPECT_EQ(scrollBar()->value(), scrolled);
    }
}

TEST_F(MainWindowTest, PageChangesFadeInAndEndWithThePageShown) {
    auto w = shown();
    EXPECT_FALSE(w->transitionRunning()) << "the first page appears with the window";
    w->selectPage(Page::cpu);
    ASSERT_TRUE(w->transitionRunning());
    // A second change mid-way ends the first at once.
    w->selectPage(Page::settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->transitionRunning(); }, 5000));
    ASSERT_TRUE(w->header());
    EXPECT_TRUE(w->header()->isVisible());
    EXPECT_EQ(w->header()->page(), Page::settings);

    // Hiding mid-way leaves nothing behind; saver mode changes pages at once.
    w->selectPage(Page::gpu);
    w->hide();
    settle();
    w->updateVisibility();
    EXPECT_FALSE(w->transitionRunning());
    EXPECT_FALSE(w->content());
    Defaults::shared().set(Settings::Key::PerfReduce, QStringLiteral("always"));
    ASSERT_TRUE(Perf::shared().lite());
    w->show();
    settle();
    w->updateVisibility();
    w->selectPage(Page::ram);
    EXPECT_FALSE(w->transitionRunning());
    EXPECT_TRUE(w->header()->isVisible());
    Defaults::shared().remove(Settings::Key::PerfReduce);
}

#include "MainWindowTest.moc"

TEST_F(MainWindowTest, ComesBackWhereItWasLeftInsideTheScreens) {
    // A laptop of 1280 x 720 under a 22-pixel panel, and a monitor to its right.
    const QRect laptop(0, 22, 1280, 698), monitor(1280, 0, 1920, 1080);
    MainWindow::setWorkAreasForTesting(QList<QRect>{laptop, monitor});
    const auto stored = [] { return Defaults::shared().get(Settings::Key::WindowFrame); };
    const auto placeOf = [](const QWidget& w) { return QJsonValue(QJsonArray{w.x(), w.y(), w.width(), w.height()}); };
    const QMargins guess = MainWindow::decorationGuess;
    const auto inside = [](const QList<QRect>& screens, const QRect& frame) {
        return std::any_of(screens.cbegin(), screens.cend(), [&](const QRect& s) { return s.contains(frame); });
    };

    // The first time: its default size, with room for its frame on the laptop's screen.
    {
        MainWindow fresh(*store, Defaults::shared());
        EXPECT_EQ(fresh.size(), QSize(1020, 698 - guess.top() - guess.bottom()));
    }

    // Moved, then left there for a moment: written down.
    auto w = shown();
    w->move(1500, 40);
    EXPECT_TRUE(waitUntil([&] { return stored() == placeOf(*w); }, 3000));
    // Resized and closed somewhere else: written at once.
    w->resize(950, 640);
    w->move(1400, 100);
    w->close();
    settle();
    EXPECT_EQ(stored(), QJsonValue(QJsonArray{1400, 100, 950, 640}));

    // Made again, or opened again after its place changed meanwhile: where it
    // was left, its whole frame inside one of the screens there are now.
    struct Case {
        const char* name;
        QList<QRect> screens;
        QJsonValue place;
        std::optional<QPoint> pos;  // absent: wherever fits
        std::optional<QSize> size;
    } cases[] = {
        {"as it was left", {laptop, monitor}, QJsonArray{1400, 100, 950, 640}, QPoint(1400, 100), QSize(950, 640)},
        {"the monitor is gone", {laptop}, QJsonArray{1400, 100, 950, 640}, {}, QSize(950, 640)},
        {"larger than the laptop's screen", {laptop}, QJsonArray{0, 0, 1500, 1000}, QPoint(0, 22), {}},
        {"above the panel", {laptop, monitor}, QJsonArray{30, 0, 950, 640}, QPoint(30, 22), QSize(950, 640)},
        {"far off every screen", {laptop, monitor}, QJsonArray{-9000, 9000, 950, 640}, {}, QSize(950, 640)},
        {"a value of another kind: the default size, placed by the window manager",
         {laptop},
         QStringLiteral("somewhere"),
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow::setWorkAreasForTesting(c.screens);
        for (const bool reopened : {false, true}) {
            SCOPED_TRACE(reopened ? "opened again" : "made anew");
            Defaults::shared().set(Settings::Key::WindowFrame, c.place);
            std::unique_ptr<MainWindow> made;
            MainWindow* window = w.get();
            if (reopened) {
                window->move(-5000, -5000);  // where nobody could see it
                w->bringForward();
            } else {
                made = std::make_unique<MainWindow>(*store, Defaults::shared());
                made->show();
                window = made.get();
            }
            settle();
            if (c.pos) { EXPECT_EQ(window->pos(), *c.pos); }
            if (c.size) { EXPECT_EQ(window->size(), *c.size); }
            const QRect frame = window->frameGeometry();
            if (!c.place.isArray()) {
                EXPECT_EQ(window->width(), 1020);
                EXPECT_LE(frame.height(), laptop.height());
            } else {
                EXPECT_TRUE(inside(c.screens, frame))
                    << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
            }
            // Putting it back is no move of the user's: nothing is written.
            EXPECT_EQ(Defaults::shared().storedValue(Settings::name(Settings::Key::WindowFrame)), c.place);
            window->hide();
            settle();
        }
    }
    MainWindow::setWorkAreasForTesting(std::nullopt);
}

TEST_F(MainWindowTest, TheSettingsRowSaysWhenSettingsAreNotSavedOrNotRead) {
    // Not saved: the folder cannot be made (a file stands where it would go).
    QTemporaryDir root;
    {
        QFile blocker(root.filePath("config"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Defaults unsaved(root.filePath("config/Vorla/settings.json"));
    {
        MainWindow w(*store, unsaved, nullptr, timers);
        w.show();
        settle();
        w.updateVisibility();
        ASSERT_TRUE(w.sidebar());
        EXPECT_EQ(w.sidebar()->capsuleText(), "Not saved");
        EXPECT_FALSE(w.sidebar()->capsuleRect().isEmpty());
        Lang::shared().setCode(QStringLiteral("ms"));
        settle();
        ASSERT_TRUE(w.sidebar());
        EXPECT_EQ(w.sidebar()->capsuleText(), "Tak disimpan");
        Lang::shared().setCode(QStringLiteral("en"));
        settle();
    }

    // Not read: a hand edit that does not parse, until a write keeps it aside.
    auto w = shown();
    Defaults& d = Defaults::shared();
    d.set(Settings::Key::TempUnit, "F");
    EXPECT_TRUE(w->sidebar()->capsuleText().isEmpty());
    {
        QFile edit(d.path() + ".edit");
        ASSERT_TRUE(edit.open(QIODevice::WriteOnly));
        edit.write(R"({"tempUnit": "C)");
    }
    ASSERT_EQ(::rename(QFile::encodeName(d.path() + ".edit").constData(), QFile::encodeName(d.path()).constData()), 0);
    ASSERT_TRUE(waitUntil([&] { return w->sidebar()->capsuleText() == "Not read"; }, 5000));
    d.set(Settings::Key::TempUnit, "F");
    EXPECT_TRUE(w->sidebar()->capsuleText().isEmpty());
    QFile::remove(d.keptEditPath());
}
