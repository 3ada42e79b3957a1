// The pmset stand-in: what it accepts, what it prints, and the readers that
// parse its output; the power state read from it over a private logind.

#include "FakeMachine.h"
#include "PowerTestSupport.h"
#include "TestUtil.h"

#include "platform/Defaults.h"
#include "power/Pmset.h"
#include "power/PmsetBackend.h"
#include "power/PowerManager.h"

#include <QCoreApplication>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using Settings::Key;

namespace {
QString pmsetPath() { return QCoreApplication::applicationDirPath() + "/vorla-pmset"; }

struct PmsetRun {
    int exit = -1;
    QString out;
};
PmsetRun runPmset(const QStringList& args, const QString& busAddress) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.insert("PATH", "/nonexistent");   // no desktop tools of the machine's
    p.setProcessEnvironment(env);
    p.start(pmsetPath(), args);
    if (!p.waitForFinished(20000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput())};
}
}  // namespace

TEST(Pmset, TakesOnlyItsSubsetOfArguments) {
    struct Case {
        QStringList args;
        bool accepted;
    };
    const Case cases[] = {
        {{"-g"}, true},
        {{"-g", "custom"}, true},
        {{"-g", "assertions"}, true},
        {{"-b", "sleep", "10", "displaysleep", "2"}, true},
        {{"-c", "lowpowermode", "1"}, true},
        {{"-a", "displaysleep", "0"}, true},
        {{"-a", "sleep", "10080"}, true},
        {{}, false},
        {{"-g", "live"}, false},
        {{"-g", "custom", "extra"}, false},
        {{"-a", "disablesleep", "1"}, false},
        {{"-b", "sleep"}, false},
        {{"-b", "sleep", "-1"}, false},
        {{"-b", "sleep", "+5"}, false},
        {{"-b", "sleep", "10081"}, false},
        {{"-b", "sleep", "1e3"}, false},
        {{"-b", "sleep", "5; reboot"}, false},
        {{"-b", "sleep", "5", "sleep", "6"}, false},
        {{"-c", "lowpowermode", "2"}, false},
        {{"-x", "sleep", "5"}, false},
        {{"-b", "sleep", "5", "displaysleep"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pmset::parseArguments(c.args).has_value(), c.accepted) << c.args.join(' ').toStdString();

    const auto r = Pmset::parseArguments({"-b", "sleep", "10", "displaysleep", "2"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, 'b');
    EXPECT_EQ(r->sleep, 10);
    EXPECT_EQ(r->displaySleep, 2);
    EXPECT_FALSE(r->lowPower);

    // The program itself refuses with status 2 and prints nothing.
    ASSERT_TRUE(QFileInfo::exists(pmsetPath()));
    const PmsetRun bad = runPmset({"-a", "sleep", "5; reboot"}, "unix:path=/nonexistent");
    EXPECT_EQ(bad.exit, 2);
    EXPECT_TRUE(bad.out.isEmpty());
}

TEST(Pmset, SettingsOfBothSourcesTravelInOneCall) {
    const struct {
        QStringList args;
        int groups;   // 0: refused
    } cases[] = {
        {{"-b", "sleep", "10", "-c", "sleep", "0"}, 2},
        {{"-b", "sleep", "10", "displaysleep", "2", "lowpowermode", "1", "-c", "lowpowermode", "0"}, 2},
        {{"-a", "sleep", "5"}, 1},
        {{"-b", "sleep", "10", "-b", "sleep", "5"}, 0},   // a source twice
        {{"-b", "sleep", "10", "-c"}, 0},
        {{"-b", "sleep", "10", "-g"}, 0},
        {{"-g", "custom"}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) {
        const auto r = Pmset::parseSettings(c.args);
        EXPECT_EQ(r ? int(r->size()) : 0, c.groups) << c.args.join(' ').toStdString();
    }
    // What the manager sends is read back whole, out-of-range minutes clamped.
    const QStringList sent = Pmset::settingsArguments({2, 10}, {99999, 0}, true, false);
    const auto back = Pmset::parseSettings(sent);
    ASSERT_TRUE(back);
    const auto s = PmsetBackend::wished({}, *back);
    EXPECT_EQ(s.battery, (PowerProfile{2, 10}));
    EXPECT_EQ(s.ac, (PowerProfile{Pmset::kMaxMinutes, 0}));
    EXPECT_TRUE(s.lowBattery);
    EXPECT_FALSE(s.lowAC);

    EXPECT_EQ(Pmset::logindDropIn(0).section('\n', 1), "[Login]\nIdleAction=ignore\n");
    EXPECT_EQ(Pmset::logindDropIn(30).section('\n', 1), "[Login]\nIdleAction=suspend\nIdleActionSec=30min\n");
}

TEST(Pmset, CustomTextRoundTripsThroughParseCustom) {
    const PowerProfile battery{2, 10};
    const PowerProfile ac{10, 0};
    const auto parsed = PowerManager::parseCustom(Pmset::customText(battery, ac, true, false));
    EXPECT_EQ(parsed.battery, battery);
    EXPECT_EQ(parsed.ac, ac);
    EXPECT_TRUE(parsed.lowBattery);
    EXPECT_FALSE(parsed.lowAC);
}

TEST(Pmset, ParseCustomEdgeCases) {
    // No headers: nothing is read.
    auto c = PowerManager::parseCustom(" sleep 5\n displaysleep 3\n");
    EXPECT_EQ(c.battery, PowerProfile{});
    EXPECT_EQ(c.ac, PowerProfile{});
    // lowpowermode 2 is off; a later line wins; words that are not integers are skipped; tabs split.
    c = PowerManager::parseCustom("Battery Power:\n\tlowpowermode\t2\n sleep 5\n sleep 7\n displaysleep x\n"
                                  "AC Power:\n lowpowermode 1\n displaysleep   4\n");
    EXPECT_FALSE(c.lowBattery);
    EXPECT_EQ(c.battery, (PowerProfile{0, 7}));
    EXPECT_TRUE(c.lowAC);
    EXPECT_EQ(c.ac, (PowerProfile{4, 0}));
}

TEST(Pmset, AssertionsTextRoundTripsThroughParseHolders) {
    const QVector<InhibitorEntry> entries = {
        {"idle:sleep", "Builder", "Compiling", "block", 1000, 4242},
        {"sleep", "Vorla", "Vorla keep awake (AC)", "block", 1000, 5000},           // our own: left out
        {"handle-lid-switch:sleep", "Vorla", "lid", "block", 1000, 5001},         // our own: left out
        {"sleep", "NetworkManager", "delay lock", "delay", 0, 700},                // delay: left out
        {"shutdown:handle-power-key", "desktop", "keys", "block", 1000, 800},     // no sleep type
        {"idle", "Player", "Playing \"Song\"", "block", 1000, 4300},
    };
    const auto names = [](uint pid) { return pid == 4242 ? QString("systemd-inhibit") : QString(); };
    const auto holders = PowerManager::parseHolders(Pmset::assertionsText(entries, names));
    ASSERT_EQ(holders.size(), 3);
    EXPECT_EQ(holders[0].pid, 4242);
    EXPECT_EQ(holders[0].process, "systemd-inhibit");
    EXPECT_EQ(holders[0].kind, "Idle sleep");
    EXPECT_EQ(holders[0].reason, "Compiling");
    EXPECT_EQ(holders[1].kind, "System sleep");
    EXPECT_EQ(holders[2].process, "Player");   // no name for the pid: the who
    EXPECT_EQ(holders[2].reason, "Playing 'Song'");
    EXPECT_NE(holders[0].id, holders[1].id);
}

TEST(Pmset, ParseHoldersLeavesOutOwnPidPowerdDuplicatesAndOtherTypes) {
    const qint64 self = QCoreApplication::applicationPid();
    const QString text = QString(
        "Listed by owning process:\n"
        "   pid %1(test): [0x0000000000000001] 00:00:10 PreventUserIdleSystemSleep named: \"mine\"\n"
        "   pid 80(powerd): [0x0000000000000002] 00:00:10 PreventUserIdleSystemSleep named: \"system\"\n"
        "   pid 90(caffeinate): [0x0000000000000003] 00:01:10 PreventUserIdleSystemSleep named: \"first\"\n"
        "   pid 90(caffeinate): [0x0000000000000004] 00:01:10 NoIdleSleepAssertion named: \"second\"\n"
        "   pid 90(caffeinate): [0x0000000000000005] 00:01:10 NoDisplaySleepAssertion named: \"display\"\n"
        "   pid 91(app): [0x0000000000000006] 00:00:01 UserIsActive named: \"other type\"\n"
        "   pid 99999999999(big): [0x7] 00:00:01 PreventSystemSleep named: \"too big\"\n")
                             .arg(self);
    const auto holders = PowerManager::parseHolders(text);
    ASSERT_EQ(holders.size(), 2);
    EXPECT_EQ(holders[0].reason, "first");
    EXPECT_EQ(holders[0].kind, "Idle sleep");
    EXPECT_EQ(holders[1].kind, "Display sleep");
}

TEST(PowerState, RefreshReadsLogindThroughTheStandIn) {
    resetDefaults();
    powertest::FakeTools tools;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection conn = bus.connect("pmset-refresh");
    DBusMock logind(bus, {"--template", "logind"});
    ASSERT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    // Somebody else's lock, and Vorla's lid-closed lock.
    auto inhibit = [&](const QString& what, const QString& who, const QString& why) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                          "org.freedesktop.login1.Manager", "Inhibit");
        msg << what << who << why << QString("block");
        const QDBusMessage reply = busCall(conn, msg);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    };
    const auto other = inhibit("idle", "Builder", "Compiling");
    auto lid = inhibit("handle-lid-switch:sleep", "Vorla", "Lid-closed mode");

    FakeMachine machine;
    auto store = machine.store();
    Defaults::shared().set(Key::PowerLidByUs, true);
    PowerManager::Options o;
    o.store = store.get();
    o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
    PowerManager pm(o);   // creation reads the state once
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 20000));
    EXPECT_TRUE(pm.lidActive());
    EXPECT_TRUE(pm.lidByUs());
    ASSERT_EQ(pm.holders().size(), 1);
    EXPECT_EQ(pm.holders()[0].kind, "Idle sleep");
    EXPECT_EQ(pm.holders()[0].reason, "Compiling");

    // The lid lock goes: lid-closed mode reads off and is no longer ours. The
    // user's unsaved edits of the settings stay.
    lid = QDBusUnixFileDescriptor();
    ASSERT_TRUE(waitUntil([&] {
        const auto r = busCall(conn, QDBusMessage::createMethodCall("org.freedesktop.login1",
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors"));
        return inhibitorEntries(r.arguments().value(0)).size() == 1;
    }, 5000));
    pm.setState([&](PowerManager::State& s) {
        s.settingsDirty = true;
        s.battery = PowerProfile{3, 4};
    });
    pm.beginWatching();
    EXPECT_EQ(pm.watchers(), 1);
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 20000));
    EXPECT_FALSE(pm.lidActive());
    EXPECT_FALSE(pm.lidByUs());
    EXPECT_FALSE(Defaults::shared().flag(Key::PowerLidByUs));
    EXPECT_EQ(pm.battery(), (PowerProfile{3, 4}));
    pm.endWatching();
    pm.endWatching();   // without a matching begin
    EXPECT_EQ(pm.watchers(), 0);
    QDBusConnection::disconnectFromBus(conn.name());
}

TEST(PowerState, KillHolderSignalsOnlyTheProcessThatWasRead) {
    resetDefaults();
    powertest::FakeTools tools;
    FakeMachine machine;
    auto store = machine.store();
    PowerManager::Options o;
    o.store = store.get();
    o.inhibitors = std::make_shared<Inhibitors>(QDBusConnection::connectToBus("unix:path=/nonexistent", "kill-none"),
                                                QDBusConnection::connectToBus("unix:path=/nonexistent", "kill-none"));
    o.pmset = "/nonexistent/vorla-pmset";
    PowerManager pm(o);

    QProcess sleeper;
    sleeper.start("/bin/sleep", {"60"});
    ASSERT_TRUE(sleeper.waitForStarted());
    const qint32 pid = qint32(sleeper.processId());
    const quint64 started = PowerManager::processStartTime(pid);
    ASSERT_GT(started, 0u);

    // Another name: never signalled. A stale start time: never signalled.
    pm.killHolder({QUuid::createUuid(), pid, "sleep", "Idle sleep", "x", started});
    pm.killHolder({QUuid::createUuid(), pid, "caffeinate", "Idle sleep", "x", started + 1});
    EXPECT_FALSE(sleeper.waitForFinished(300));
    pm.killHolder({QUuid::createUuid(), pid, "systemd-inhibit", "Idle sleep", "x", started});
    EXPECT_TRUE(sleeper.waitForFinished(5000));
    EXPECT_EQ(sleeper.exitStatus(), QProcess::CrashExit);   // SIGTERM
}

// Ending a holder goes through the same guard as every other signal: never a
// process of the desktop session or of another user, whatever its name read.
TEST(PowerState, KillHolderGoesThroughTheSignalGuard) {
    resetDefaults();
    powertest::FakeTools tools;
    FakeMachine machine;
    auto store = machine.store();
    PowerManager::Options o;
    o.store = store.get();
    o.inhibitors = std::make_shared<Inhibitors>(QDBusConnection("none"), QDBusConnection("none"));
    o.pmset = "/nonexistent/vorla-pmset";
    o.readAtStart = false;
    o.lidControl = false;
    PowerManager pm(o);

    // A program named as a part of the desktop (a compositor).
    QTemporaryDir dir;
    const QString desktopProgram = dir.filePath("picom");
    ASSERT_TRUE(QFile::copy("/bin/sleep", desktopProgram));
    QFile::setPermissions(desktopProgram, QFile::ReadOwner | QFile::ExeOwner);
    const bool root = ::geteuid() == 0;

    struct Case {
        const char* name;
        QString program;
        QStringList args;
        bool ended;
    };
    const Case cases[] = {
        {"own process", "/bin/sleep", {"60"}, true},
        {"desktop process", desktopProgram, {"60"}, false},
        {"other user", "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sleep", "60"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QString(c.name) == "other user" && (!root || !QFileInfo::exists(c.program))) {
            std::printf("skipped \"other user\": needs root and setpriv to start another user's process\n");
            continue;
        }
        QProcess holder;
        holder.start(c.program, c.args);
        ASSERT_TRUE(holder.waitForStarted());
        const qint32 pid = qint32(holder.processId());
        quint64 started = 0;
        // setpriv becomes the sleeper by exec: wait until the pid runs it.
        ASSERT_TRUE(waitUntil([&] {
            started = PowerManager::processStartTime(pid);
            const QString exe = QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget();
            return started > 0 && (exe.endsWith("/sleep") || exe.endsWith("/picom"));
        }, 5000));
        pm.killHolder({QUuid::createUuid(), pid, "systemd-inhibit", "Idle sleep", "x", started});
        EXPECT_EQ(holder.waitForFinished(c.ended ? 5000 : 300), c.ended);
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished(5000);
        }
    }
    waitUntil([&] { return pm.pendingTasks() == 0; }, 5000);
}

// The holder list read through the stand-in, or the word that it could not be.
TEST(PowerState, AHolderListThatCannotBeReadIsNotAnEmptyOne) {
    struct Case {
        const char* name;
        bool bus;
        bool logind;
        bool read;
    };
    const Case cases[] = {
        {"logind", true, true, true},
        {"no logind", true, false, false},
        {"no bus", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDefaults();
        powertest::FakeTools tools;
        PrivateBus bus;
        QDBusConnection conn = bus.connect(QString("pmset-holders-%1").arg(c.name).replace(' ', '-'));
        std::unique_ptr<DBusMock> logind;
        if (c.logind) {
            logind = std::make_unique<DBusMock>(bus, QStringList{"--template", "logind"});
            ASSERT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));
        }
        const QByteArray address = c.bus ? bus.address().toUtf8() : QByteArray("unix:path=/nonexistent");
        powertest::EnvVar system("DBUS_SYSTEM_BUS_ADDRESS", address);
        powertest::EnvVar session("DBUS_SESSION_BUS_ADDRESS", address);
        powertest::EnvVar display("DISPLAY", std::nullopt);

        FakeMachine machine;
        auto store = machine.store();
        PowerManager::Options o;
        o.store = store.get();
        o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
        o.lidControl = false;
        PowerManager pm(o);
        ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 20000));
        EXPECT_TRUE(pm.holders().isEmpty());
        EXPECT_EQ(pm.holdersRead(), c.read);
        QDBusConnection::disconnectFromBus(conn.name());
    }
}

// Outside GNOME the display-off time is the X server's power saving. An X
// server without it (the test's own Xvfb has none) gives no display-off
// line at all, rather than a "Never" that nobody set.
TEST(PowerState, WithoutDisplayPowerSavingTheDisplayOffTimeIsUnknown) {
    powertest::XServer x;
    if (x.display().isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
    resetDefaults();
    powertest::FakeTools tools;
    PrivateBus bus;
    QDBusConnection conn = bus.connect("pmset-display");
    DBusMock logind(bus, {"--template", "logind"});
    ASSERT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));
    powertest::EnvVar system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    powertest::EnvVar session("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    powertest::EnvVar display("DISPLAY", x.display().toUtf8());

    const PmsetRun custom = runPmset({"-g", "custom"}, bus.address());
    EXPECT_EQ(custom.exit, 0);
    EXPECT_TRUE(custom.out.contains("Battery Power:")) << custom.out.toStdString();
    EXPECT_FALSE(custom.out.contains("displaysleep")) << custom.out.toStdString();
    EXPECT_FALSE(runPmset({"-g"}, bus.address()).out.contains("displaysleep"));

    FakeMachine machine;
    auto store = machine.store();
    PowerManager::Options o;
    o.store = store.get();
    o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
    o.lidControl = false;
    PowerManager pm(o);
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 20000));
    EXPECT_FALSE(pm.displaySleepKnown());
    EXPECT_TRUE(pm.holdersRead());

    // A display-off time it cannot set is named, and the edits stay.
    pm.editSettings({5, pm.battery().sleep}, {5, pm.ac().sleep}, pm.lowBattery(), pm.lowAC());
    pm.applySettings();
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0 && !pm.busy(); }, 20000));
    EXPECT_EQ(pm.message().value_or("").toStdString(),
              "Could not apply settings: display off: this desktop has no display-off setting that Vorla can change");
    EXPECT_TRUE(pm.settingsDirty());
    QDBusConnection::disconnectFromBus(conn.name());
}

TEST(PowerSource, OnMainsUnlessABatteryRunsWithoutAChargerOnline) {
    struct Supply {
        const char* name;
        const char* type;
        const char* online;   // nullptr: no such file
    };
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        bool onAC;
    };
    const Case cases[] = {
        {"a desktop: no supply at all", {}, true},
        {"a laptop unplugged", {{"BAT0", "Battery", nullptr}, {"AC", "Mains", "0"}}, false},
        {"a laptop plugged in", {{"BAT0", "Battery", nullptr}, {"AC", "Mains", "1"}}, true},
        {"charged over USB-C", {{"BAT1", "Battery", nullptr}, {"ucsi-source-psy-USBC000:001", "USB", "1"}}, true},
        {"a battery and no charger listed", {{"BAT0", "Battery", nullptr}}, false},
        {"only a mouse's battery", {{"hidpp_battery_0", "Battery", nullptr}, {"AC", "Mains", "1"}}, true},
        {"a charger without its online file", {{"AC", "Mains", nullptr}}, true},
    };
    auto writeFile = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        for (const Supply& s : c.supplies) {
            const QString dir = root.path() + "/" + s.name;
            ASSERT_TRUE(QDir().mkpath(dir));
            writeFile(dir + "/type", QByteArray(s.type) + "\n");
            if (s.online) writeFile(dir + "/online", QByteArray(s.online) + "\n");
        }
        EXPECT_EQ(PmsetBackend::onAC(root.path()), c.onAC);
    }
    EXPECT_TRUE(PmsetBackend::onAC("/nonexistent/power_supply")) << "nothing to read: mains, as on a desktop";
}
