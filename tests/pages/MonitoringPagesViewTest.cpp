// The page views over a fake machine's store: built once, refreshed in
// place, keyed lists made again only when their keys change, timers that
// stop with the view, and names from the machine shown as they are.

#include "DrawnText.h"
#include "StoreTestAccess.h"
#include "FakeMachine.h"
#include "PaintLog.h"
#include "TestUtil.h"

#include "metrics/Format.h"
#include "metrics/Perf.h"
#include "pages/BluetoothPage.h"
#include "pages/CpuPage.h"
#include "pages/DashboardPage.h"
#include "ui/MonitoringWidgets.h"
#include "pages/NetworkPage.h"
#include "pages/MonitoringPages.h"
#include "pages/SensorsPage.h"
#include "platform/Defaults.h"
#include "ui/Bars.h"
#include "ui/CardChrome.h"
#include "ui/FanView.h"
#include "ui/Lang.h"
#include "ui/Motion.h"
#include "ui/ProcessTable.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr Page kMonitoring[] = {Page::dashboard, Page::cpu,     Page::gpu,     Page::ram,      Page::disk,
                                Page::sensors,   Page::network, Page::battery, Page::bluetooth};

// Every widget under root, as guarded pointers so a deleted one reads null.
QList<QPointer<QWidget>> widgetsOf(QWidget* root) {
    QList<QPointer<QWidget>> out;
    for (QWidget* w : root->findChildren<QWidget*>()) out.append(w);
    return out;
}

bool allAlive(const QList<QPointer<QWidget>>& list) {
    for (const auto& p : list)
        if (p.isNull()) return false;
    return true;
}

// A store with something in every list the pages show.
void fill(Store& s) {
    StoreTestAccess(s).cpu = CPUSample{0.4, 0.3, 0.1, {0.5, 0.2, 0.6, 0.1}};
    StoreTestAccess(s).cpuHist = {{1, 1, 0.3}, {2, 3, 0.4}};
    StoreTestAccess(s).mem = MemSample{6e9, 4e9, 1e9, 1e9, 2e9, 8e9};
    StoreTestAccess(s).diskTotal = 5e11;
    StoreTestAccess(s).diskUsed = 2e11;
    StoreTestAccess(s).rxRate = 5000;
    StoreTestAccess(s).txRate = 10;
    StoreTestAccess(s).net = NetInfo{"wlan0", "10.0.0.2", "10.0.0.1", 12, true};
    StoreTestAccess(s).latencyHist = {{1, 1, 12}};
    StoreTestAccess(s).battery = BatterySample{70, true, true, 40};
    StoreTestAccess(s).temps = {{"CPU tdie Core 0", 55, SensorKind::cpuDie},
                                {"NAND nvme0 Composite", 40, SensorKind::drive}};
    StoreTestAccess(s).fans = {{0, 1800, 1000, 5000}};
    StoreTestAccess(s).bt = {{"a", "Buds", 80, true, "Headphones"}, {"b", "Mouse", std::nullopt, false, "Mouse"}};
    StoreTestAccess(s).procs = {{1, "init", 1, 10}, {2, "shell", 5, 200}};
    StoreTestAccess(s).diskProcs = {{1, "init", 100, 10}};
    StoreTestAccess(s).netProcs = {{2, "shell", 1000, 100}};
}

}  // namespace

TEST(MonitoringPagesView, OnlyTheNineMonitoringPagesHaveAView) {
    FakeMachine m;
    auto s = m.store();
    for (Page p : kMonitoring) {
        std::unique_ptr<PageView> v(createMonitoringPage(p, *s));
        EXPECT_NE(v, nullptr) << pageTitle(p).toStdString();
    }
    for (Page p : {Page::power, Page::developer, Page::remote, Page::settings})
        EXPECT_EQ(createMonitoringPage(p, *s), nullptr) << pageTitle(p).toStdString();
}

// A machine where no process holds the GPU: "Collecting…" only until the first
// pass that measured shares, then the empty card under its title.
TEST(MonitoringPagesView, GpuProcessesStopCollectingOnceAPassMeasuredNone) {
    FakeMachine m;
    auto s = m.store();
    std::unique_ptr<PageView> v(createMonitoringPage(Page::gpu, *s));
    auto* table = v->findChild<ProcessTable*>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->collecting()) << "nothing measured yet";
    s->publishGpuShares({}, 1.0);  // the baseline only
    v->refresh();
    EXPECT_TRUE(table->collecting()) << "a baseline is no measurement";
    s->publishGpuShares({}, 3.0);
    v->refresh();
    EXPECT_TRUE(s->gpuProcs().isEmpty());
    EXPECT_FALSE(table->collecting()) << "measured: nothing uses the GPU";
    s->publishGpuShares({{7, DrmGpu::ProcTime{"glxgears", 5, {"c"}}}}, 5.0);
    v->refresh();
    EXPECT_FALSE(table->collecting());
    EXPECT_EQ(table->rowValues().size(), 1);
}

// A machine where no process moves traffic beyond itself: "Collecting…" only
// until the first interval, then a line that says so, in either language.
TEST(MonitoringPagesView, NetworkProcessesSayThereIsNoTrafficOnceMeasured) {
    FakeMachine m;
    auto s = m.store();
    std::unique_ptr<PageView> v(createMonitoringPage(Page::network, *s));
    auto* table = v->findChild<ProcessTable*>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->collecting()) << "nothing measured yet";
    EXPECT_EQ(table->placeholder(), "Collecting…");
    StoreTestAccess(*s).netProcsMeasured = true;
    v->refresh();
    EXPECT_FALSE(table->collecting());
    EXPECT_EQ(table->placeholder(), "No process is using the network right now.");
    Lang::shared().setCode("ms");
    v->refresh();
    EXPECT_EQ(table->placeholder(), "Tiada proses yang menggunakan rangkaian sekarang.");
    Lang::shared().setCode("en");
    StoreTestAccess(*s).netProcs = {{1, "curl", 2000, 100}};
    v->refresh();
    EXPECT_EQ(table->placeholder(), "") << "rows, no line";
    EXPECT_EQ(table->rowValues().size(), 1);
}

TEST(MonitoringPagesView, RefreshUpdatesValuesWithoutRebuildingWidgets) {
    for (bool filled : {false, true}) {
        FakeMachine m;
        auto s = m.store();
        if (filled) fill(*s);
        for (Page p : kMonitoring) {
            SCOPED_TRACE(pageTitle(p).toStdString() + (filled ? " filled" : " empty"));
            std::unique_ptr<PageView> v(createMonitoringPage(p, *s));
            v->resize(800, 1200);
            v->show();
            const QList<QPointer<QWidget>> before = widgetsOf(v.get());
            // New values of the same keys, twice.
            StoreTestAccess(*s).cpu.total = 0.95;
            StoreTestAccess(*s).mem.used = 7e9;
            StoreTestAccess(*s).rxRate = 12;
            StoreTestAccess(*s).uptime += 60;
            for (TempSensor& t : StoreTestAccess(*s).temps) t.value += 3;
            for (FanInfo& f : StoreTestAccess(*s).fans) f.rpm += 100;
            for (BTDevice& d : StoreTestAccess(*s).bt) d.battery = 10;
            v->refresh();
            v->refresh();
            EXPECT_TRUE(allAlive(before));
            EXPECT_EQ(widgetsOf(v.get()).size(), before.size());
        }
    }
}

TEST(MonitoringPagesView, ARefreshWithNothingNewPaintsNothing) {
    FakeMachine m;
    auto s = m.store();
    fill(*s);
    // Still fans, a still bolt and still arrows: they move with the clock, not with the values.
    for (FanInfo& f : StoreTestAccess(*s).fans) f.rpm = 0;
    StoreTestAccess(*s).battery->charging = false;
    StoreTestAccess(*s).rxRate = StoreTestAccess(*s).txRate = 10;
    for (Page p : kMonitoring) {
        SCOPED_TRACE(pageTitle(p).toStdString());
        std::unique_ptr<PageView> v(createMonitoringPage(p, *s));
        v->resize(800, 1200);
        v->show();
        v->refresh();
        ASSERT_TRUE(waitUntil([&] { return !Motion::clockRunning(); }, 3000));
        // Layout, then the paints it causes.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        PaintLog log;
        v->refresh();
        QCoreApplication::processEvents();
        EXPECT_EQ(log.within(v.get()), 0) << log.namesWithin(v.get());
        EXPECT_TRUE(log.layouts.isEmpty()) << log.layoutNames();
    }
}

TEST(MonitoringPagesView, KeyedListsAreMadeAgainOnlyWhenTheirKeysChange) {
    FakeMachine m;
    auto s = m.store();
    fill(*s);
    SensorsPage sensors(*s);
    CpuPage cpu(*s);
    BluetoothPage bt(*s);
    const QList<PagePieces::NameBar*> bars = sensors.temperatureBars();
    const QList<SpinningFan*> fans = sensors.fans();
    const QList<GlowBar*> cores = cpu.coreBars();
    ASSERT_EQ(bars.size(), 2);
    ASSERT_EQ(fans.size(), 1);
    ASSERT_EQ(cores.size(), 4);
    ASSERT_EQ(bt.cards().size(), 2);
    const GlassCard* firstDevice = bt.cards()[0].card;

    // Same keys, other values: the same widgets.
    StoreTestAccess(*s).temps[0].value = 90;
    StoreTestAccess(*s).fans[0].rpm = 4000;
    StoreTestAccess(*s).cpu.cores = {0.9, 0.9, 0.9, 0.9};
    StoreTestAccess(*s).bt[0].connected = false;
    sensors.refresh();
    cpu.refresh();
    bt.refresh();
    EXPECT_EQ(sensors.temperatureBars(), bars);
    EXPECT_EQ(sensors.fans(), fans);
    EXPECT_EQ(cpu.coreBars(), cores);
    EXPECT_EQ(bt.cards()[0].card, firstDevice);
    EXPECT_DOUBLE_EQ(fans[0]->rpm(), 4000);

    // Other keys: the lists are made again.
    StoreTestAccess(*s).temps[1].name = "NAND nvme1 Composite";
    StoreTestAccess(*s).fans = {{0, 1000, 0, 0}, {1, 1000, 0, 0}};
    StoreTestAccess(*s).cpu.cores = {0.1, 0.2};
    StoreTestAccess(*s).bt.removeFirst();
    sensors.refresh();
    cpu.refresh();
    bt.refresh();
    EXPECT_NE(sensors.temperatureBars(), bars);
    EXPECT_EQ(sensors.temperatureBars().size(), 2);
    EXPECT_EQ(sensors.fans().size(), 2);
    EXPECT_EQ(cpu.coreBars().size(), 2);
    ASSERT_EQ(bt.cards().size(), 1);
    EXPECT_EQ(bt.cards()[0].name->text(), "Mouse");
}

TEST(MonitoringPagesView, ArrowsTickOnlyWhileShownAndFlowingAndStopWithTheView) {
    resetDefaults();
    Perf::shared().recompute();
    ASSERT_FALSE(Perf::shared().lite());
    FakeMachine m;
    auto s = m.store();
    fill(*s);  // 5000 B/s down, 10 B/s up
    auto* view = new NetworkPage(*s);
    FlowArrow* down = view->downArrow();
    EXPECT_FALSE(down->ticking());  // not on screen yet
    view->show();
    EXPECT_TRUE(down->ticking());
    EXPECT_FALSE(view->upArrow()->ticking());
    EXPECT_EQ(down->timer().interval(), 125);

    view->hide();
    EXPECT_FALSE(down->ticking());
    view->show();
    StoreTestAccess(*s).rxRate = 1024;
    view->refresh();
    EXPECT_FALSE(down->ticking());
    EXPECT_DOUBLE_EQ(down->phase(), 0.5);
    StoreTestAccess(*s).rxRate = 1e6;
    view->refresh();
    EXPECT_TRUE(down->ticking());

    // Saver mode: still, drawn at the fixed phase.
    Defaults::shared().set(Settings::Key::PerfReduce, QStringLiteral("always"));
    Perf::shared().recompute();
    EXPECT_FALSE(down->ticking());
    EXPECT_DOUBLE_EQ(down->phase(), 0.5);
    Defaults::shared().set(Settings::Key::PerfReduce, QStringLiteral("never"));
    Perf::shared().recompute();
    ASSERT_TRUE(down->ticking());

    // Destroying the view takes the arrows' timers with it.
    QPointer<const QTimer> timer(&down->timer());
    QPointer<FlowArrow> arrow(down);
    delete view;
    EXPECT_TRUE(arrow.isNull());
    EXPECT_TRUE(timer.isNull());
    resetDefaults();
    Perf::shared().recompute();
}

TEST(MonitoringPagesView, SpinningFansStopWithTheSensorsView) {
    FakeMachine m;
    auto s = m.store();
    fill(*s);
    auto* view = new SensorsPage(*s);
    view->show();
    ASSERT_EQ(view->fans().size(), 1);
    QPointer<SpinningFan> fan(view->fans().first());
    EXPECT_EQ(fan->ticking(), !Perf::shared().lite());
    delete view;
    EXPECT_TRUE(fan.isNull());
}

TEST(MonitoringPagesView, DashboardTilesOpenTheirPages) {
    FakeMachine m;
    auto s = m.store();
    DashboardPage dash(*s);
    dash.resize(900, 1200);
    dash.show();
    QSignalSpy spy(&dash, &PageView::openPage);
    QList<Page> opened;
    for (PagePieces::Tile* t : dash.tiles()) {
        QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 20));
        opened << t->page();
    }
    EXPECT_EQ(opened,
              QList<Page>({Page::cpu, Page::gpu, Page::ram, Page::disk, Page::network, Page::battery, Page::sensors}));
    ASSERT_EQ(spy.count(), opened.size());
    for (int i = 0; i < spy.count(); ++i) EXPECT_EQ(spy.at(i).at(0).value<Page>(), opened[i]);
}

TEST(MonitoringPagesView, MachineNamesAreShownAsTheyAreInMalay) {
    resetDefaults();
    Lang::shared().setCode(QStringLiteral("ms"));
    ASSERT_NE(Lang::translate("Overview"), "Overview");
    FakeMachine m;
    auto s = m.store();
    StoreTestAccess(*s).bt = {{"a", "Overview", std::nullopt, true, "Keyboard"}};
    StoreTestAccess(*s).temps = {{"Overview", 40}};
    StoreTestAccess(*s).net = NetInfo{"Overview", "", "", std::nullopt, false};
    {
        BluetoothPage bt(*s);
        ASSERT_EQ(bt.cards().size(), 1);
        EXPECT_EQ(bt.cards()[0].name->text(), "Overview");
        SensorsPage sensors(*s);
        ASSERT_EQ(sensors.temperatureBars().size(), 1);
        EXPECT_EQ(sensors.temperatureBars()[0]->shownLabel(), "Overview");
        NetworkPage net(*s);
        QStringList values;
        for (PagePieces::LineRow* row : net.findChildren<PagePieces::LineRow*>())
            values << row->shownKey() + "=" + row->shownValue();
        EXPECT_TRUE(values.contains(Lang::translate("Interface") + "=Overview")) << values.join("; ").toStdString();
        // Our own words around them are still translated.
        EXPECT_TRUE(values.contains(Lang::translate("Local IP") + "=" + Lang::translate("n/a")));
    }
    Lang::shared().setCode(QStringLiteral("en"));
}

// What each page draws, not only what its rows were given: a process, sensor,
// interface or device named like one of our words is drawn as it is.
class PageNamesInMalay : public ::testing::TestWithParam<Page> {};

TEST_P(PageNamesInMalay, DrawsTheMachinesNamesAsGiven) {
    resetDefaults();
    Lang::shared().setCode(QStringLiteral("ms"));
    const QString name = QStringLiteral("Overview");
    ASSERT_NE(Lang::translate(name), name);
    {
        FakeMachine m;
        auto s = m.store();
        fill(*s);
        StoreTestAccess(*s).procs = {{1, name, 50, 900}};
        StoreTestAccess(*s).gpuProcs = {{1, name, 0.5, 0}};
        StoreTestAccess(*s).diskProcs = {{1, name, 100, 10}};
        StoreTestAccess(*s).netProcs = {{1, name, 1000, 100}};
        StoreTestAccess(*s).temps = {{name, 50}};
        StoreTestAccess(*s).bt = {{"a", name, 80, true, "Headphones"}};
        StoreTestAccess(*s).net.iface = name;
        std::unique_ptr<PageView> view(createMonitoringPage(GetParam(), *s));
        ASSERT_NE(view, nullptr);
        view->refresh();
        const QStringList drawn = DrawnText::of(view.get(), {900, 2000});
        EXPECT_TRUE(drawn.contains(name)) << drawn.join(" | ").toStdString();
        EXPECT_FALSE(drawn.contains(Lang::translate(name))) << drawn.join(" | ").toStdString();
    }
    Lang::shared().setCode(QStringLiteral("en"));
}

INSTANTIATE_TEST_SUITE_P(Pages, PageNamesInMalay,
                         ::testing::Values(Page::cpu, Page::gpu, Page::ram, Page::disk, Page::sensors, Page::network,
                                           Page::bluetooth),
                         [](const ::testing::TestParamInfo<Page>& info) {
                             return pageTitle(info.param).toStdString();
                         });

TEST(MonitoringPagesView, OurOwnPageWordsAreDrawnInMalay) {
    resetDefaults();
    Lang::shared().setCode(QStringLiteral("ms"));
    {
        FakeMachine m;
        auto s = m.store();
        fill(*s);  // charging, 40 minutes to full; 8 GB of memory
        StoreTestAccess(*s).bt = {{"a", "Buds", 80, true, "Headphones"}};
        struct Case {
            Page page;
            QString english;  // a text the page makes from our own words
        };
        const Case cases[] = {{Page::ram, "of " + fmtBytes(8e9)},
                              {Page::disk, "used"},
                              {Page::battery, "0h 40m to full"},
                              {Page::bluetooth, "Headphones · Connected"},
                              // The charts show their series names as given, so the page passes them in Malay.
                              {Page::disk, "Write"}};
        for (const Case& c : cases) {
            std::unique_ptr<PageView> view(createMonitoringPage(c.page, *s));
            view->refresh();
            const QStringList drawn = DrawnText::of(view.get(), {900, 2000});
            const QString malay = c.page == Page::bluetooth
                                      ? Lang::translate("Headphones") + Lang::translate(" · Connected")
                                      : Lang::translate(c.english);
            EXPECT_NE(malay, c.english);
            EXPECT_TRUE(drawn.contains(malay)) << malay.toStdString() << " not in " << drawn.join(" | ").toStdString();
        }
    }
    Lang::shared().setCode(QStringLiteral("en"));
}
