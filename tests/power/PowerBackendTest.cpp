// The power backend read in process over a private logind, the privileged
// helper's arguments, the holders found among logind's locks, and the record
// of an applied wish.

#include "FakeMachine.h"
#include "FakeProc.h"
#include "PowerTestSupport.h"
#include "TestUtil.h"

#include "platform/Defaults.h"
#include "platform/PowerBackend.h"
#include "power/PowerManager.h"
#include "power/SleepSettings.h"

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
QString helperPath() { return QCoreApplication::applicationDirPath() + "/" + PowerBackend::kIdleHelper; }

struct HelperRun {
    int exit = -1;
    QString out;
    QString err;
};
HelperRun runHelper(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", "/nonexistent");  // no systemctl of the machine's
    p.setProcessEnvironment(env);
    p.start(helperPath(), args);
    if (!p.waitForFinished(20000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}
}  // namespace

// The helper runs as root: it takes whole minutes and nothing else, and
// refuses anything else before it looks at who runs it.
TEST(IdleSleepHelper, TakesOnlyWholeMinutes) {
    struct Case {
        QStringList args;
        std::optional<int> minutes;
    };
    const Case cases[] = {
        {{"0"}, 0},
        {{"10"}, 10},
        {{"10080"}, 10080},
        {{"010"}, 10},
        {{}, std::nullopt},
        {{""}, std::nullopt},
        {{"10081"}, std::nullopt},
        {{"-1"}, std::nullopt},
        {{"+5"}, std::nullopt},
        {{" 5"}, std::nullopt},
        {{"1e3"}, std::nullopt},
        {{"0x10"}, std::nullopt},
        {{"5; reboot"}, std::nullopt},
        {{"99999999999"}, std::nullopt},
        {{"5", "6"}, std::nullopt},
        {{"-a", "sleep", "5"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto parsed = c.args.size() == 1 ? PowerBackend::helperMinutes(c.args[0]) : std::nullopt;
        EXPECT_EQ(parsed, c.minutes);
        if (c.minutes) continue;
        // The program itself refuses with status 2 and writes nothing.
        ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "the helper is built beside the tests";
        const HelperRun run = runHelper(c.args);
        EXPECT_EQ(run.exit, 2);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.startsWith("usage:")) << run.err.toStdString();
    }
    if (::geteuid() != 0) {
        const HelperRun run = runHelper({"10"});
        EXPECT_EQ(run.exit, 1);
        EXPECT_TRUE(run.err.contains("only be written as root")) << run.err.toStdString();
    }

    EXPECT_EQ(PowerBackend::logindDropIn(0).section('\n', 1), "[Login]\nIdleAction=ignore\n");
    EXPECT_EQ(PowerBackend::logindDropIn(30).section('\n', 1), "[Login]\nIdleAction=suspend\nIdleActionSec=30min\n");
    EXPECT_EQ(PowerBackend::logindDropIn(99999).section('\n', 1),
              "[Login]\nIdleAction=suspend\nIdleActionSec=10080min\n");
}

// The holders are logind's block locks of others, one per process and kind,
// named by their process where it can be read.
TEST(SleepHolderList, FromLogindsLocks) {
    QTemporaryDir proc;
    writeTestFile(proc.path() + "/4242/stat", statLine({.pid = 4242, .comm = "systemd-inhibit", .startTime = 777}));
    const qint64 self = QCoreApplication::applicationPid();
    const QVector<InhibitorEntry> entries = {
        {"idle:sleep", "Builder", "Compiling", "block", 1000, 4242},
        {"sleep", "Vorla", "Vorla keep awake (AC)", "block", 1000, 5000},      // our own: left out
        {"handle-lid-switch:sleep", "Vorla", "lid", "block", 1000, 5001},      // our own: left out
        {"sleep", "NetworkManager", "delay lock", "delay", 0, 700},            // delay: left out
        {"shutdown:handle-power-key", "desktop", "keys", "block", 1000, 800},  // no sleep type
        {"idle", "Player", "Playing \"Song\"", "block", 1000, 4300},
        {"idle", "Player", "a second lock", "block", 1000, 4300},    // same process and kind
        {"sleep", "Me", "this process", "block", 1000, uint(self)},  // this process: left out
    };
    const auto holders = SleepHolders::fromLocks(entries, proc.path());
    ASSERT_EQ(holders.size(), 3);
    EXPECT_EQ(holders[0].pid, 4242);
    EXPECT_EQ(holders[0].process, "systemd-inhibit");
    EXPECT_EQ(holders[0].kind, "Idle sleep");
    EXPECT_EQ(holders[0].reason, "Compiling");
    EXPECT_EQ(holders[0].startTime, 777u);
    EXPECT_EQ(holders[1].kind, "System sleep");
    EXPECT_EQ(holders[2].process, "Player") << "no process to read: the lock's who";
    EXPECT_EQ(holders[2].reason, "Playing \"Song\"");
    EXPECT_EQ(holders[2].startTime, 0u);
    EXPECT_NE(holders[0].id, holders[1].id);
}

// What "Apply settings" stores, and the Low Power Mode of both sources read
// back from it. Only that JSON record counts: a text of command-line words
// is no record of Vorla's.
TEST(AppliedRecord, LowPowerModeOfBothSourcesReadsBack) {
    PowerSettings wish;
    wish.battery = {2, 10};
    wish.lowBattery = true;
    EXPECT_EQ(SleepSettings::appliedLowPower(SleepSettings::appliedRecord(wish)), (std::pair{true, false}));
    const struct {
        const char* record;
        std::optional<std::pair<bool, bool>> low;
    } cases[] = {
        {"-b sleep 10 displaysleep 0 lowpowermode 1 -c sleep 0 displaysleep 0 lowpowermode 0", std::nullopt},
        {"-a lowpowermode 1", std::nullopt},
        {"-b lowpowermode 0 -c lowpowermode 1", std::nullopt},
        {"-b lowpowermode 1", std::nullopt},
        {"-b lowpowermode 2 -c lowpowermode 0", std::nullopt},
        {"lowpowermode 1", std::nullopt},
        {"", std::nullopt},
        {"{\"lowBattery\":true}", std::nullopt},
        {"{\"lowBattery\":false,\"lowAC\":true}", std::pair{false, true}},
        {"{\"lowBattery\":1,\"lowAC\":true}", std::nullopt},
        {"[true,false]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(SleepSettings::appliedLowPower(c.record), c.low);
    }
}

TEST(PowerState, RefreshReadsLogindInProcess) {
    resetDefaults();
    powertest::FakeTools tools;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection conn = bus.connect("backend-refresh");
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
    o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
    PowerManager pm(Defaults::shared(), *store, o);  // creation reads the state once
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 20000));
    EXPECT_TRUE(pm.lidActive());
    EXPECT_TRUE(pm.lidByUs());
    ASSERT_EQ(pm.holders().size(), 1);
    EXPECT_EQ(pm.holders()[0].kind, "Idle sleep");
    EXPECT_EQ(pm.holders()[0].reason, "Compiling");

    // The lid lock goes: lid-closed mode reads off and is no longer ours. The
    // user's unsaved edits of the settings stay.
    lid = QDBusUnixFileDescriptor();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto r =
                busCall(conn, QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                             "org.freedesktop.login1.Manager", "ListInhibitors"));
            return inhibitorEntries(r.arguments().value(0)).size() == 1;
        },
        5000));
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
    pm.endWatching();  // without a matching begin
    EXPECT_EQ(pm.watchers(), 0);
    QDBusConnection::disconnectFromBus(conn.name());
}

TEST(PowerState, KillHolderSignalsOnlyTheProcessThatWasRead) {
    resetDefaults();
    powertest::FakeTools tools;
    FakeMachine machine;
    auto store = machine.store();
    PowerManager::Options o;
    o.inhibitors = std::make_shared<Inhibitors>(QDBusConnection::connectToBus("unix:path=/nonexistent", "kill-none"),
                                                QDBusConnection::connectToBus("unix:path=/nonexistent", "kill-none"));
    PowerManager pm(Defaults::shared(), *store, o);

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
    EXPECT_EQ(sleeper.exitStatus(), QProcess::CrashExit);  // SIGTERM
}

// Ending a holder goes through the same guard as every other signal: never a
// process of the desktop session or of another user, whatever its name read.
TEST(PowerState, KillHolderGoesThroughTheSignalGuard) {
    resetDefaults();
    powertest::FakeTools tools;
    FakeMachine machine;
    auto store = machine.store();
    PowerManager::Options o;
    o.inhibitors = std::make_shared<Inhibitors>(QDBusConnection("none"), QDBusConnection("none"));
    o.readAtStart = false;
    o.lidControl = false;
    PowerManager pm(Defaults::shared(), *store, o);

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
        {"other user",
         "/usr/bin/setpriv",
         {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sleep", "60"},
         false},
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
        ASSERT_TRUE(waitUntil(
            [&] {
                started = PowerManager::processStartTime(pid);
                const QString exe = QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget();
                return started > 0 && (exe.endsWith("/sleep") || exe.endsWith("/picom"));
            },
            5000));
        pm.killHolder({QUuid::createUuid(), pid, "systemd-inhibit", "Idle sleep", "x", started});
        EXPECT_EQ(holder.waitForFinished(c.ended ? 5000 : 300), c.ended);
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished(5000);
        }
    }
    waitUntil([&] { return pm.pendingTasks() == 0; }, 5000);
}

// The holder list read from logind, or the word that it could not be.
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
        QDBusConnection conn = c.bus ? bus.connect(QString("holders-%1").arg(c.name).replace(' ', '-'))
                                     : QDBusConnection(QStringLiteral("holders-no-bus"));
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
        o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
        o.lidControl = false;
        PowerManager pm(Defaults::shared(), *store, o);
        ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 20000));
        EXPECT_TRUE(pm.holders().isEmpty());
        EXPECT_EQ(pm.holdersRead(), c.read);
        EXPECT_EQ(pm.sleepKnown(), c.logind) << "no idle sleep is shown that nobody read";
        EXPECT_FALSE(pm.lowPowerKnown()) << "no power-profiles-daemon: no Low Power Mode is shown";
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
    QDBusConnection conn = bus.connect("backend-display");
    DBusMock logind(bus, {"--template", "logind"});
    ASSERT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));
    powertest::EnvVar system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    powertest::EnvVar session("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    powertest::EnvVar display("DISPLAY", x.display().toUtf8());

    PowerBackend backend(conn, conn);
    const PowerSettings read = backend.read();
    EXPECT_FALSE(read.displayKnown);
    EXPECT_TRUE(read.sleepKnown) << "logind answers";

    FakeMachine machine;
    auto store = machine.store();
    PowerManager::Options o;
    o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
    o.lidControl = false;
    PowerManager pm(Defaults::shared(), *store, o);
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
        const char* online;  // nullptr: no such file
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
        EXPECT_EQ(PowerBackend::onAC(root.path()), c.onAC);
    }
    EXPECT_TRUE(PowerBackend::onAC("/nonexistent/power_supply")) << "nothing to read: mains, as on a desktop";
}
