#include "FakeMachine.h"
#include "StoreTestAccess.h"
#include "TestUtil.h"

#include "metrics/Perf.h"
#include "metrics/Store.h"
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "platform/OutsideAddresses.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { resetDefaults(); }
    void TearDown() override { resetDefaults(); }
    FakeMachine m;
};

}  // namespace

TEST_F(StoreTest, FirstRegistrationStartsTimerAndDelaysFirstPass) {
    auto s = m.store();
    QSignalSpy passes(s.get(), &Store::passFinished);
    s->setNeeds(Need(Metric::Cpu), "panel");
    EXPECT_TRUE(s->isSampling());
    EXPECT_EQ(s->samplingTimer().interval(), 2000);
    EXPECT_TRUE(s->firstPassTimer().isActive());
    EXPECT_EQ(s->firstPassTimer().interval(), 800);
    EXPECT_EQ(passes.count(), 0) << "no pass runs inside the first registration";
    EXPECT_TRUE(passes.wait(2000));
    EXPECT_EQ(passes.count(), 1);
}

TEST_F(StoreTest, RegistrationsByConsumerAndImmediatePassForNewBits) {
    auto s = m.store();
    QSignalSpy passes(s.get(), &Store::passFinished);
    s->setNeeds(pageNeed(Page::cpu), "window");
    s->setNeeds(Need(Metric::Cpu), "panel");
    EXPECT_EQ(passes.count(), 0) << "bits already in the union run no extra pass";
    EXPECT_EQ(s->needs(), pageNeed(Page::cpu));
    s->setNeeds(Need(Metric::Bluetooth), "popup");
    EXPECT_EQ(passes.count(), 1) << "a new bit runs one pass at once";
    EXPECT_EQ(s->needs(), pageNeed(Page::cpu) | Metric::Bluetooth);
    s->setNeeds(Need(), "popup");
    EXPECT_EQ(s->needs(), pageNeed(Page::cpu));
    EXPECT_EQ(passes.count(), 1);
    s->setNeeds(Need(), "window");
    s->setNeeds(Need(), "panel");
    EXPECT_FALSE(s->isSampling()) << "the empty union stops the timer";
    EXPECT_FALSE(s->firstPassTimer().isActive());
    s->setNeeds(Need(), "never-registered");
    EXPECT_EQ(s->needs(), Need());
}

TEST_F(StoreTest, RestartFromIdleClearsBaselines) {
    auto s = m.store();
    s->setNeeds(Need(Metric::NetRate), "panel");
    s->update();
    m.clock += 2;
    m.setNet(3000, 1500);
    s->update();
    EXPECT_DOUBLE_EQ(s->rxRate(), 1000);
    EXPECT_DOUBLE_EQ(s->txRate(), 500);
    s->setNeeds(Need(), "panel");
    m.clock += 100;
    m.setNet(103000, 1500);
    s->setNeeds(Need(Metric::NetRate), "panel");
    s->update();  // first pass after restart: totals, no new rate
    EXPECT_EQ(s->rxTotal(), 103000u);
    EXPECT_DOUBLE_EQ(s->rxRate(), 1000) << "previous rate kept, not averaged over the idle time";
    EXPECT_EQ(s->rxHist().size(), 3);
    EXPECT_DOUBLE_EQ(s->rxHist().last().v, 1000);
}

TEST_F(StoreTest, CounterGoingDownGivesNoRateAndFreshBaseline) {
    auto s = m.store();
    s->setNeeds(Need(Metric::NetRate), "panel");
    m.setNet(5000, 5000);
    s->update();
    m.clock += 2;
    m.setNet(7000, 6000);
    s->update();
    EXPECT_DOUBLE_EQ(s->rxRate(), 1000);
    m.clock += 2;
    m.setNet(100, 100);  // interface went away and came back
    s->update();
    EXPECT_DOUBLE_EQ(s->rxRate(), 1000) << "no wrapped 64-bit difference";
    EXPECT_LT(s->rxRate(), 1e12);
    m.clock += 2;
    m.setNet(2100, 1100);
    s->update();
    EXPECT_DOUBLE_EQ(s->rxRate(), 1000);
    EXPECT_DOUBLE_EQ(s->txRate(), 500);
}

TEST_F(StoreTest, SaverModeDoublesThePeriodAndIntervalChangesRestart) {
    auto s = m.store();
    s->setNeeds(Need(Metric::Cpu), "panel");
    Perf::shared().setSystemState(false, ThermalState::nominal);
    Defaults::shared().set("perf.reduce", "always");
    ASSERT_TRUE(Perf::shared().lite());
    EXPECT_EQ(s->samplingTimer().interval(), 4000);
    s->setInterval(5);
    EXPECT_EQ(s->samplingTimer().interval(), 10000);
    EXPECT_EQ(Defaults::shared().number("interval"), 5.0);
    Defaults::shared().set("perf.reduce", "never");
    EXPECT_FALSE(Perf::shared().lite());
    EXPECT_EQ(s->samplingTimer().interval(), 5000);
}

TEST_F(StoreTest, SaverModeChangeWhileIdleStartsNothing) {
    auto s = m.store();
    Defaults::shared().set("perf.reduce", "always");
    Defaults::shared().set("perf.reduce", "never");
    EXPECT_FALSE(s->isSampling());
}

TEST_F(StoreTest, IntervalSettingIsSanitised) {
    struct Case {
        QJsonValue stored;
        double expected;
    };
    const Case cases[] = {{QJsonValue(), 2},  {QJsonValue("fast"), 2}, {QJsonValue(0), 2},   {QJsonValue(-3), 2},
                          {QJsonValue(3), 3}, {QJsonValue(0.5), 0.5},  {QJsonValue(true), 2}};
    for (const auto& c : cases) {
        resetDefaults();
        if (!c.stored.isUndefined()) Defaults::shared().set("interval", c.stored);
        auto s = m.store();
        EXPECT_DOUBLE_EQ(s->interval(), c.expected) << c.stored.toVariant().toString().toStdString();
        s->setInterval(c.expected);
        EXPECT_GT(s->samplingTimer().interval(), 0);
    }
    auto s = m.store();
    s->setInterval(0);
    EXPECT_DOUBLE_EQ(s->interval(), 2) << "a non-positive period never reaches the timer";
    EXPECT_EQ(s->samplingTimer().interval(), 2000);
    s->setInterval(0.0001);
    EXPECT_EQ(s->samplingTimer().interval(), 100) << "no busy loop on the main thread";
    s->setInterval(1e12);
    EXPECT_EQ(s->samplingTimer().interval(), 86400000) << "no overflow of the timer's milliseconds";
}

TEST_F(StoreTest, IntervalWhileIdleTicksEmptyThenRegistrationRunsAtOnce) {
    auto s = m.store();
    QSignalSpy passes(s.get(), &Store::passFinished);
    s->setInterval(3);
    EXPECT_TRUE(s->isSampling());
    s->setNeeds(Need(Metric::Cpu), "panel");
    EXPECT_EQ(passes.count(), 1);
    EXPECT_FALSE(s->firstPassTimer().isActive());
}

TEST_F(StoreTest, WindowVisibility) {
    auto s = m.store();
    s->setWindowVisible(true);
    EXPECT_EQ(s->needsOf("window"), pageNeed(Page::dashboard));
    s->setWindowVisible(false);
    EXPECT_EQ(s->needsOf("window"), Need());
    s->setWindowPage(Page::cpu);
    s->setWindowVisible(true);
    EXPECT_EQ(s->needsOf("window"), pageNeed(Page::cpu));
    s->setWindowPage(Page::settings);
    s->setWindowVisible(true);
    EXPECT_EQ(s->needsOf("window"), Need());
}

TEST_F(StoreTest, DueThrottleAndHistoryBound) {
    auto s = m.store();
    EXPECT_TRUE(StoreTestAccess(*s).due("ps", 4));
    m.clock += 3.5;
    EXPECT_FALSE(StoreTestAccess(*s).due("ps", 4));
    m.clock += 0.1;
    EXPECT_TRUE(StoreTestAccess(*s).due("ps", 4)) << "3.6 s is 0.9 of the period: due";
    m.clock -= 3600;
    EXPECT_TRUE(StoreTestAccess(*s).due("ps", 4)) << "a clock set back an hour must not stall the reader for an hour";
    m.clock += 1;
    EXPECT_FALSE(StoreTestAccess(*s).due("ps", 4)) << "and the run it records is the new baseline";
    QVector<Point> h;
    for (int i = 0; i < 125; ++i) StoreTestAccess(*s).push(h, i);
    EXPECT_EQ(h.size(), 120);
    EXPECT_DOUBLE_EQ(h.first().v, 5);
    EXPECT_NE(h[0].id, h[1].id);
}

// Drives the pass tick by tick: each tick the sensor shows a new value, so the
// published value tells whether that tick read it.
TEST_F(StoreTest, TemperaturesAndFansAreReadOnTheTicksTheirPeriodAllows) {
    struct Case {
        const char* name;
        double interval;
        bool lite;
        bool live;
        std::vector<bool> readOnTick;
    };
    const Case cases[] = {
        {"2 s: every 5 s, so every third tick", 2, false, false, {true, false, false, true, false, false, true}},
        {"3 s in saver mode: ticks 6 s apart, every 15 s",
         3,
         true,
         false,
         {true, false, false, true, false, false, true}},
        {"live sensors: every tick", 2, false, true, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        resetDefaults();
        FakeMachine fm;
        auto s = fm.store();
        Perf::shared().setSystemState(false, ThermalState::nominal);
        Defaults::shared().set("perf.reduce", c.lite ? "always" : "never");
        s->setNeeds(c.live ? Need(Metric::Temps | Metric::TempsLive) : Need(Metric::Temps), "popup");
        s->setInterval(c.interval);
        for (size_t tick = 0; tick < c.readOnTick.size(); ++tick) {
            fm.setHwmon(0, "coretemp", 40000 + 1000 * qint64(tick), 1000 + int(tick));
            s->update();
            ASSERT_EQ(s->temps().size(), 1) << c.name;
            const bool read = s->temps()[0].value == 40.0 + double(tick);
            EXPECT_EQ(read, c.readOnTick[tick]) << c.name << ", tick " << tick;
            EXPECT_EQ(s->fans().value(0).rpm == 1000 + int(tick), c.readOnTick[tick]) << c.name << ", tick " << tick;
            fm.clock += s->effectiveInterval();
        }
    }
    Defaults::shared().set("perf.reduce", "never");
}

TEST_F(StoreTest, FansThatAppearAfterStartUpAreRead) {
    auto s = m.store();
    s->setNeeds(Metric::Temps | Metric::TempsLive, "popup");
    s->update();
    EXPECT_TRUE(s->fans().isEmpty()) << "no fan driver loaded yet";
    m.setHwmon(3, "thinkpad", 45000, 2400);  // the driver comes later, or back after resume
    m.clock += 2;
    s->update();
    ASSERT_EQ(s->fans().size(), 1);
    EXPECT_DOUBLE_EQ(s->fans()[0].rpm, 2400);
}

TEST_F(StoreTest, DiskSpaceIsThrottledAndDiskRatesFollowTheSectors) {
    auto s = m.store();
    m.setDiskSectors(1000, 2000);
    s->setNeeds(Metric::Disk, "window");
    s->update();
    EXPECT_GT(s->diskTotal(), 0) << "space read on the first pass";
    EXPECT_EQ(s->diskRTotal(), 1000u * 512);
    EXPECT_EQ(s->diskR(), 0) << "no rate without a baseline";
    struct Step {
        double after;
        quint64 read, written;
        bool spaceRead;
        double rateR, rateW;
    };
    const Step steps[] = {
        {2, 1000 + 8, 2000 + 16, false, 8 * 512 / 2.0, 16 * 512 / 2.0},
        {2, 1000 + 8, 2000 + 16, false, 0, 0},
        {22.9, 1000 + 8, 2000 + 16, false, 0, 0},
        {0.2, 1000 + 8, 2000 + 16, true, 0, 0},  // 27.1 s after the first read: past 0.9 x 30 s
        {2, 5, 5, false, 0, 0},                  // a disk went away: no rate, fresh baseline
        {2, 5 + 4, 5 + 4, false, 4 * 512 / 2.0, 4 * 512 / 2.0},
    };
    int i = 0;
    for (const Step& st : steps) {
        StoreTestAccess(*s).diskUsed = -1;
        m.clock += st.after;
        m.setDiskSectors(st.read, st.written);
        s->update();
        EXPECT_EQ(s->diskUsed() != -1, st.spaceRead) << "step " << i;
        if (st.rateR > 0 || i == 1) {
            EXPECT_DOUBLE_EQ(s->diskR(), st.rateR) << "step " << i;
            EXPECT_DOUBLE_EQ(s->diskW(), st.rateW) << "step " << i;
        }
        ++i;
    }
    EXPECT_EQ(s->diskRHist().size(), 7) << "every pass appends, with or without a new rate";
}

TEST_F(StoreTest, BatteryDetailIsReadEveryTenSeconds) {
    auto s = m.store();
    s->setNeeds(Metric::Battery | Metric::BatteryDetail, "window");
    const std::pair<double, bool> ticks[] = {{0, true}, {2, false}, {6, false}, {1, true}, {8.9, false}, {0.1, true}};
    int cycles = 100;
    for (const auto& [after, read] : ticks) {
        m.clock += after;
        m.setBattery(++cycles);
        s->update();
        ASSERT_TRUE(s->battery().has_value());
        EXPECT_EQ(s->batt().cycles == cycles, read) << "at +" << after << " s";
    }
}

namespace {
void settle(Store& s) {
    for (int i = 0; i < 500 && s.pendingTasks() > 0; ++i) QTest::qWait(10);
}
}  // namespace

TEST_F(StoreTest, ProcessTaskPublishesTheListAndAtMostEightDiskRows) {
    for (int pid = 100; pid < 112; ++pid)
        m.addProcess(pid, QString("proc%1").arg(pid), 256 * pid, std::make_pair(0, 0));
    auto s = m.store();
    s->setNeeds(Metric::Procs | Metric::DiskProcs, "window");
    s->update();
    settle(*s);
    EXPECT_EQ(s->procs().size(), 12);
    EXPECT_TRUE(s->diskProcs().isEmpty()) << "the first disk reading only sets the baseline";
    for (int pid = 100; pid < 112; ++pid)
        m.addProcess(pid, QString("proc%1").arg(pid), 256 * pid, std::make_pair(4096 * pid, 0));
    m.clock += 4;
    s->update();
    settle(*s);
    ASSERT_EQ(s->diskProcs().size(), 8);
    EXPECT_EQ(s->diskProcs()[0].id, 111) << "busiest first";
    m.clock += 1;
    s->update();
    settle(*s);
    EXPECT_EQ(s->diskProcs().size(), 8) << "not due after 1 s: the rows stay";
}

// A request made while the task still runs waits and runs next; it is not
// dropped for a whole period because its throttle was already stamped.
TEST_F(StoreTest, ProcessListRequestedWhileTheTaskRunsIsKept) {
    m.addProcess(100, "first", 10);
    auto s = m.store();
    s->setNeeds(Metric::Procs, "window");
    s->update();
    Async::pool().waitForDone();  // the reading is done; its result waits in the event queue
    ASSERT_EQ(s->pendingTasks(), 1);
    m.removeProcess(100);
    m.addProcess(200, "second", 10);
    m.clock += 4;
    s->update();
    settle(*s);
    ASSERT_EQ(s->procs().size(), 1);
    EXPECT_EQ(s->procs()[0].name, "second");
    EXPECT_EQ(s->pendingTasks(), 0) << "each task counted once, in and out";
    EXPECT_EQ(s->startedTasks(), 2);
}

// The process task's network half: per-socket readings become per-name rates.
TEST(ProcessesSamplerNet, RatesPerNameFromTheSocketTable) {
    using Sockets = QVector<SocketStats::Socket>;
    struct Case {
        const char* name;
        Sockets before, after;
        double seconds;
        QVector<std::tuple<QString, double, double>> rows;
    };
    const Case cases[] = {
        {"2048 bytes more after 2 s", {{7, {"curl"}, 1000, 10}}, {{7, {"curl"}, 3048, 10}}, 2, {{"curl", 1024, 0}}},
        {"unchanged counters are not listed", {{7, {"idle"}, 5, 5}}, {{7, {"idle"}, 5, 5}}, 2, {}},
        {"a connection that opened since counts all its bytes",
         {{7, {"curl"}, 0, 0}},
         {{8, {"curl"}, 4096, 0}},
         2,
         {{"curl", 2048, 0}}},
        {"busiest first",
         {{1, {"a"}, 0, 0}, {2, {"b"}, 0, 0}},
         {{1, {"a"}, 100, 0}, {2, {"b"}, 0, 400}},
         1,
         {{"b", 0, 400}, {"a", 100, 0}}},
    };
    FakeMachine fm;
    MetricReader reader(fm.roots());
    for (const Case& c : cases) {
        ProcessesSampler sampler(reader, fm.roots().proc);
        EXPECT_FALSE(sampler.publish(ProcessesSampler::Reading{{}, {}, c.before}, 100).netProcs.has_value()) << c.name;
        const auto rows = sampler.publish(ProcessesSampler::Reading{{}, {}, c.after}, 100 + c.seconds).netProcs;
        ASSERT_TRUE(rows.has_value()) << c.name;
        ASSERT_EQ(rows->size(), c.rows.size()) << c.name;
        for (int i = 0; i < rows->size(); ++i) {
            EXPECT_EQ((*rows)[i].name, std::get<0>(c.rows[i])) << c.name;
            EXPECT_DOUBLE_EQ((*rows)[i].a, std::get<1>(c.rows[i])) << c.name;
            EXPECT_DOUBLE_EQ((*rows)[i].b, std::get<2>(c.rows[i])) << c.name;
        }
    }
    Sockets many, more;
    for (int i = 0; i < 12; ++i) {
        many.push_back({quint64(i + 1), {QString("p%1").arg(i)}, 0, 0});
        more.push_back({quint64(i + 1), {QString("p%1").arg(i)}, double(100 + i), 0});
    }
    ProcessesSampler sampler(reader, fm.roots().proc);
    sampler.publish(ProcessesSampler::Reading{{}, {}, many}, 0);
    EXPECT_EQ(sampler.publish(ProcessesSampler::Reading{{}, {}, more}, 1).netProcs->size(), 8) << "at most eight rows";
}

TEST_F(StoreTest, NetworkInfoTaskMasksAddressesInDemoMode) {
    QDir(m.dir.path()).mkpath("etc");
    m.write("etc/resolv.conf", "nameserver 9.9.9.9\n");
    for (const bool demo : {false, true}) {
        resetDefaults();
        Defaults::shared().set("demoMode", demo);
        auto s = m.store();
        s->setNeeds(Metric::NetInfo, "window");
        s->update();
        settle(*s);
        EXPECT_EQ(s->startedTasks(), 1);
        EXPECT_EQ(s->net().dns, demo ? probeAddress() : QString("9.9.9.9"));
        if (demo) {
            EXPECT_TRUE(s->net().localIP.isEmpty() || s->net().localIP == QString("192.168.1.\u2022"))
                << s->net().localIP.toStdString();
        }
        EXPECT_EQ(s->latencyHist().size(), s->net().latency ? 1 : 0);
        m.clock += 10;
        s->update();
        EXPECT_EQ(s->startedTasks(), 1) << "not due again within 15 s";
        m.clock += 5;
        s->update();
        EXPECT_EQ(s->startedTasks(), 2);
        settle(*s);
    }
}

TEST_F(StoreTest, BluetoothTaskRunsEveryMinute) {
    auto s = m.store();
    s->setNeeds(Metric::Bluetooth, "popup");
    const std::pair<double, bool> ticks[] = {{0, true}, {30, false}, {23.9, false}, {0.1, true}};
    for (const auto& [after, started] : ticks) {
        m.clock += after;
        const int before = s->startedTasks();
        s->update();
        EXPECT_EQ(s->startedTasks() - before, started ? 1 : 0) << "at +" << after << " s";
        settle(*s);
    }
}

TEST_F(StoreTest, EmptyNeedsPassDoesNothing) {
    auto s = m.store();
    QSignalSpy passes(s.get(), &Store::passFinished);
    QSignalSpy changes(s.get(), &Store::changed);
    s->update();
    EXPECT_EQ(passes.count(), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(s->cpuHist().isEmpty());
}

TEST_F(StoreTest, PassReadsNeededGroupsOnly) {
    auto s = m.store();
    s->setNeeds(Need(Metric::Cpu | Metric::Mem), "window");
    m.setCpu(150, 150);
    s->update();
    EXPECT_NEAR(s->cpu().total, 50.0 / 100.0, 1e-9);
    EXPECT_EQ(s->load()[0], 1.5);
    EXPECT_DOUBLE_EQ(s->mem().total, 1000 * 1024.0);
    EXPECT_EQ(s->cpuHist().size(), 1);
    EXPECT_EQ(s->memHist().size(), 1);
    EXPECT_TRUE(s->rxHist().isEmpty());
    EXPECT_FALSE(s->battery().has_value());
    EXPECT_DOUBLE_EQ(s->uptime(), 12345.6);
}

TEST_F(StoreTest, DemoMaskingOfBluetoothNames) {
    Defaults::shared().set("demoMode", true);
    auto s = m.store();
    QVector<BTDevice> devices(5);
    for (int i = 0; i < 5; ++i) devices[i] = BTDevice{QString::number(i), "real", i * 10, true, "Mouse"};
    const auto masked = s->maskBT(devices);
    const char* names[] = {"Magic Keyboard", "Magic Trackpad", "AirPods Pro", "Magic Mouse", "Magic Keyboard"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(masked[i].name, names[i]);
        EXPECT_EQ(masked[i].id, devices[i].id);
        EXPECT_EQ(masked[i].battery, devices[i].battery);
    }
    EXPECT_EQ(s->hostName(), "MacBook Pro");
    EXPECT_EQ(s->serial(), QString(10, QChar(0x2022)));
}

TEST_F(StoreTest, DerivedValuesAndMetricsDocument) {
    auto s = m.store();
    StoreTestAccess(*s).temps = {{"CPU tdie", 50, SensorKind::cpuDie},
                                 {"Package CPU", 60, SensorKind::cpuBoard},
                                 {"NAND", 90, SensorKind::drive}};
    EXPECT_DOUBLE_EQ(*s->cpuTemp(), 55);
    StoreTestAccess(*s).temps = {{"NAND", 90, SensorKind::drive}};
    EXPECT_FALSE(s->cpuTemp().has_value());
    StoreTestAccess(*s).mem.used = 300;
    StoreTestAccess(*s).mem.total = 0;
    for (int i = 0; i < 100; ++i)
        StoreTestAccess(*s).procs.push_back(ProcInfo{i, QString("p%1").arg(i), double(i % 7), double(i % 10)});
    const QJsonObject doc = QJsonDocument::fromJson(s->snapshot().toUtf8()).object();
    const QStringList keys = {"host",     "chip",     "cpu",       "gpu",     "ram",    "disk", "battery",
                              "rx",       "tx",       "temp",      "onAC",    "uptime", "load", "ramUsed",
                              "ramTotal", "diskUsed", "diskTotal", "latency", "top",    "procs"};
    EXPECT_EQ(doc.keys().size(), 20);
    for (const auto& k : keys) EXPECT_TRUE(doc.contains(k)) << k.toStdString();
    EXPECT_EQ(doc["battery"].toInt(), -1);
    EXPECT_TRUE(doc["onAC"].toBool());
    EXPECT_EQ(doc["latency"].toDouble(), -1);
    EXPECT_EQ(doc["temp"].toDouble(), 0);
    EXPECT_EQ(doc["ram"].toDouble(), 300);
    EXPECT_EQ(doc["top"].toArray().size(), 5);
    EXPECT_EQ(doc["procs"].toArray().size(), 40);
    // Equal memory keeps the reader's order: pids 9, 19, 29 ... all have memMB 9.
    const QJsonObject first = doc["procs"].toArray()[0].toObject();
    EXPECT_EQ(first["pid"].toInt(), 9);
    EXPECT_EQ(doc["procs"].toArray()[1].toObject()["pid"].toInt(), 19);
    EXPECT_EQ(first.keys(), (QStringList{"cpu", "memMB", "name", "pid"}));
    StoreTestAccess(*s).procs.resize(3);
    const QJsonObject small = QJsonDocument::fromJson(s->snapshot().toUtf8()).object();
    EXPECT_EQ(small["top"].toArray().size(), 3);
    EXPECT_EQ(small["procs"].toArray().size(), 3);
    EXPECT_FALSE(s->snapshot().contains(' ') && s->snapshot().contains(": "));
    EXPECT_EQ(s->topCPU().size(), 3);
}

TEST_F(StoreTest, TopListsTakeTheLargestFirstAndKeepTheOrderOfEquals) {
    auto s = m.store();
    QVector<ProcInfo>& procs = StoreTestAccess(*s).procs;
    struct Case {
        const char* name;
        QVector<double> cpu;  // of pids 1, 2, 3 ... in the reader's order
        QVector<qint32> want;
    } cases[] = {
        {"no processes", {}, {}},
        {"fewer than eight", {1, 3, 2}, {2, 3, 1}},
        {"equal figures keep the reader's order", {5, 7, 5, 7, 0}, {2, 4, 1, 3, 5}},
        {"the eight largest of twelve", {0, 11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6}, {2, 4, 6, 8, 10, 12, 11, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        procs.clear();
        for (qsizetype i = 0; i < c.cpu.size(); ++i)
            procs.append(ProcInfo{qint32(i + 1), QString("p%1").arg(i + 1), c.cpu[i], 100.0 - c.cpu[i]});
        QVector<qint32> byCpu, byMem;
        for (const ProcInfo& p : s->topCPU()) byCpu << p.id;
        EXPECT_EQ(byCpu, c.want);
        // Memory is the other way round here: the smallest CPU figures lead.
        for (const ProcInfo& p : s->topMem()) byMem << p.id;
        EXPECT_EQ(byMem.size(), c.want.size());
        if (!byMem.isEmpty()) EXPECT_DOUBLE_EQ(procs[byMem[0] - 1].cpu, *std::min_element(c.cpu.begin(), c.cpu.end()));
    }
}

TEST_F(StoreTest, GpuSharesAgainstThePreviousReading) {
    auto s = m.store();
    using Times = QHash<qint32, DrmGpu::ProcTime>;
    const QStringList one{"0000:01:00.0/1"};
    s->publishGpuShares(Times{{10, {"game", 1000, one}}}, 100.0);
    EXPECT_TRUE(s->gpuProcs().isEmpty()) << "the first reading only sets the baseline";
    s->publishGpuShares(Times{{10, {"game", 1000 + 500'000'000, one}}, {11, {"ide", 5000, {}}}, {12, {"tab", 9, {}}}},
                        101.0);
    ASSERT_EQ(s->gpuProcs().size(), 3);
    EXPECT_EQ(s->gpuProcs()[0].id, 10);
    EXPECT_DOUBLE_EQ(s->gpuProcs()[0].a, 0.5);
    EXPECT_DOUBLE_EQ(s->gpuProcs()[1].a, 0.0) << "seen for the first time";
    s->publishGpuShares(Times{{10, {"game", 7, one}}, {11, {"ide", 5000 + 250'000'000, {}}}}, 102.0);
    EXPECT_EQ(s->gpuProcs()[0].id, 11);
    EXPECT_DOUBLE_EQ(s->gpuProcs()[0].a, 0.25);
    EXPECT_DOUBLE_EQ(s->gpuProcs()[1].a, 0.0) << "a reused pid whose counter went back is not a huge share";
}

TEST_F(StoreTest, GpuFiguresTheDriverDoesNotReportHaveNoHistory) {
    // A card with a busy figure and nothing else, as amdgpu publishes it.
    QDir(m.dir.path()).mkpath("sys/class/drm/card0/device");
    m.write("sys/class/drm/card0/device/gpu_busy_percent", "40\n");
    auto s = m.store();
    s->setNeeds(Need(Metric::Gpu), "window");
    s->update();
    EXPECT_DOUBLE_EQ(s->gpu().util, 0.4);
    EXPECT_EQ(s->gpuHist().size(), 1);
    EXPECT_FALSE(s->gpu().render.has_value());
    EXPECT_FALSE(s->gpu().tiler.has_value());
    EXPECT_FALSE(s->gpu().cores.has_value());
    EXPECT_TRUE(s->renderHist().isEmpty()) << "no made-up line at 0";
    EXPECT_TRUE(s->tilerHist().isEmpty());
}
