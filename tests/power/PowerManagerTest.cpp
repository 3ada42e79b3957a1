// Keep awake against a logind of dbusmock on a private bus, driven by a fake clock.

#include "StoreTestAccess.h"
#include "FakeMachine.h"
#include "PowerTestSupport.h"
#include "TestUtil.h"

#include "platform/Defaults.h"
#include "power/PowerManager.h"

#include <QDBusMessage>
#include <QDBusArgument>
#include <fcntl.h>
#include <gtest/gtest.h>

using Settings::Key;

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

struct Rig {
    powertest::FakeTools tools;
    PrivateBus bus;
    std::unique_ptr<DBusMock> logind;
    QDBusConnection conn{QString()};
    FakeMachine machine;
    std::unique_ptr<Store> store = machine.store();
    QDateTime t = kT0;

    explicit Rig(bool withLogind = true, const QString& name = "power-test") {
        resetDefaults();
        // Children speak to this bus too, never the machine's.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        conn = bus.connect(name);
        if (withLogind) startLogind();
    }
    ~Rig() { QDBusConnection::disconnectFromBus(conn.name()); }
    void startLogind() {
        logind = std::make_unique<DBusMock>(bus, QStringList{"--template", "logind"});
        EXPECT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));
    }
    std::unique_ptr<PowerManager> manager(bool restore = true) {
        PowerManager::Options o;
        o.clock = [this] { return t; };
        o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
        o.restore = restore;
        return std::make_unique<PowerManager>(Defaults::shared(), *store, o);
    }
    // logind's own list of locks.
    QVector<InhibitorEntry> listed() {
        const auto reply =
            busCall(conn, QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "ListInhibitors"));
        return reply.arguments().isEmpty() ? QVector<InhibitorEntry>{} : inhibitorEntries(reply.arguments().first());
    }
    static bool settled(PowerManager& pm) {
        // Bounds only a manager that never settles: its D-Bus calls have limits of their own.
        return waitUntil([&] { return pm.pendingTasks() == 0 && !pm.requestPending(); }, 30000);
    }
};

}  // namespace

TEST(KeepAwake, HoldsBothLogindLocksUntilStop) {
    Rig rig;
    auto pm = rig.manager();
    pm->setDuration(60);
    pm->start();
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_TRUE(pm->active());
    EXPECT_TRUE(pm->holding());
    EXPECT_FALSE(pm->lockProblem());
    EXPECT_EQ(pm->assertionCount(), 2);
    EXPECT_EQ(rig.store->needsOf("power"), Need(Metric::Battery));

    QStringList seen;
    for (const InhibitorEntry& e : rig.listed()) {
        EXPECT_EQ(e.who, "Vorla");
        EXPECT_EQ(e.mode, "block");
        seen << e.what + "=" + e.why;
    }
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"idle=Vorla keep awake", "sleep=Vorla keep awake (AC)"}));

    pm->stop();
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_FALSE(pm->holding());
    EXPECT_EQ(pm->assertionCount(), 0);
    EXPECT_FALSE(pm->message());
    EXPECT_EQ(rig.store->needsOf("power"), Need());
    EXPECT_TRUE(waitUntil([&] { return rig.listed().isEmpty(); }, 5000)) << "logind still lists a lock after stop";
}

TEST(KeepAwake, LockDescriptorsAreCloseOnExec) {
    Rig rig;
    Inhibitors inhibitors(rig.conn, rig.conn);
    std::optional<InhibitorFd> fd;
    bool done = false;
    const QString what = "idle", who = "Vorla", why = "check";
    // Named: the coroutine reads its captures after the first suspension.
    auto ask = [&]() -> QCoro::Task<void> {
        fd = co_await inhibitors.inhibit(what, who, why);
        done = true;
    };
    ask();
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    ASSERT_TRUE(fd && fd->valid());
    EXPECT_TRUE(::fcntl(fd->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(KeepAwake, ALockArrivingAfterStopIsReleasedAtOnce) {
    Rig rig;
    auto pm = rig.manager();
    pm->start();
    EXPECT_TRUE(pm->requestPending());  // asked, not yet answered
    pm->stop();
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_FALSE(pm->holding());
    EXPECT_EQ(pm->assertionCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return rig.listed().isEmpty(); }, 5000));
}

TEST(KeepAwake, WithoutLogindNothingPretendsAndItAsksAgainAfterThirtySeconds) {
    Rig rig(false, "power-test-nologind");
    auto pm = rig.manager();
    pm->setDuration(std::nullopt);
    pm->start();
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_TRUE(pm->active());
    EXPECT_FALSE(pm->holding());
    ASSERT_TRUE(pm->lockProblem());
    EXPECT_EQ(*pm->lockProblem(), "The login manager (systemd-logind) is not running.");
    EXPECT_TRUE(pm->notKeptAwake());
    EXPECT_FALSE(pm->message()) << "the problem is not the outcome line";

    rig.startLogind();
    rig.t = kT0.addSecs(29);
    pm->evaluate();
    EXPECT_FALSE(pm->requestPending()) << "asked again before 30 s";
    rig.t = kT0.addSecs(30);
    pm->evaluate();
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_TRUE(pm->holding());
    EXPECT_FALSE(pm->lockProblem());
}

// Each way of not getting the locks is told apart, so the views can say why.
TEST(KeepAwake, ALockProblemSaysWhy) {
    struct Case {
        const char* name;
        bool bus;
        bool logind;
        bool refuse;
        const char* problem;
    };
    const Case cases[] = {
        {"no bus", false, false, false, "There is no system bus to ask for the sleep locks."},
        {"no logind", true, false, false, "The login manager (systemd-logind) is not running."},
        {"refused", true, true, true, "The login manager refused the sleep locks."},
        {"granted", true, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.logind, QString("power-test-why-%1").arg(c.name));
        if (c.refuse) {
            QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                            "org.freedesktop.DBus.Mock", "AddMethod");
            m.setArguments({"org.freedesktop.login1.Manager", "Inhibit", "ssss", "h",
                            "raise dbus.exceptions.DBusException('Access denied', "
                            "name='org.freedesktop.DBus.Error.AccessDenied')"});
            const QDBusMessage r = busCall(rig.conn, m);
            ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
        }
        PowerManager::Options o;
        o.clock = [&rig] { return rig.t; };
        o.inhibitors = c.bus ? std::make_shared<Inhibitors>(rig.conn, rig.conn)
                             : std::make_shared<Inhibitors>(QDBusConnection("none"), QDBusConnection("none"));
        o.readAtStart = false;
        o.lidControl = false;
        PowerManager pm(Defaults::shared(), *rig.store, o);
        pm.start();
        ASSERT_TRUE(Rig::settled(pm));
        EXPECT_TRUE(pm.active());
        EXPECT_EQ(pm.holding(), c.problem == nullptr);
        EXPECT_EQ(pm.lockProblem().value_or("").toStdString(), c.problem ? c.problem : "");
        EXPECT_EQ(pm.notKeptAwake(), c.problem != nullptr);
        pm.stop();
        EXPECT_FALSE(pm.notKeptAwake()) << "off is not a lock problem";
    }
    // The error Qt gives a call that found no answer within its limit.
    EXPECT_EQ(inhibitFailureOf("org.freedesktop.DBus.Error.NoReply"), InhibitFailure::noAnswer);
}

TEST(KeepAwake, ScopeFollowsThePowerSource) {
    struct Case {
        PowerManager::Scope scope;
        std::optional<BatterySample> battery;
        bool holds;
    };
    const BatterySample onBattery{80, false, false, std::nullopt};
    const BatterySample onAC{80, true, true, std::nullopt};
    const Case cases[] = {
        {PowerManager::Scope::both, std::nullopt, true},
        {PowerManager::Scope::battery, std::nullopt, false},  // no battery counts as external power
        {PowerManager::Scope::ac, std::nullopt, true},
        {PowerManager::Scope::battery, onBattery, true},
        {PowerManager::Scope::ac, onBattery, false},
        {PowerManager::Scope::battery, onAC, false},
        {PowerManager::Scope::both, onBattery, true},
    };
    Rig rig;
    auto pm = rig.manager();
    pm->setStopAtBattery(0);
    pm->start();
    for (const Case& c : cases) {
        StoreTestAccess(*rig.store).battery = c.battery;
        pm->setScope(c.scope);
        ASSERT_TRUE(Rig::settled(*pm));
        const std::string label = PowerManager::scopeLabel(c.scope).toStdString() + (c.battery ? " battery" : " none");
        EXPECT_EQ(pm->holding(), c.holds) << label;
        EXPECT_EQ(pm->assertionCount(), c.holds ? 2 : 0) << label;
        EXPECT_TRUE(pm->active()) << label;
        EXPECT_FALSE(pm->lockProblem()) << label << ": a pause by scope is no lock problem";
    }
    EXPECT_EQ(Defaults::shared().text(Key::PowerScope), "Battery & AC power");
}

TEST(KeepAwake, BatteryStopAtExactlyTheLimit) {
    Rig rig(false, "power-test-battery");
    auto pm = rig.manager();
    pm->setStopAtBattery(20);
    StoreTestAccess(*rig.store).battery = BatterySample{21, false, false, std::nullopt};
    pm->start();
    pm->evaluate();
    EXPECT_TRUE(pm->active());
    StoreTestAccess(*rig.store).battery = BatterySample{20, true, true, std::nullopt};  // on AC: never stops
    pm->evaluate();
    EXPECT_TRUE(pm->active());
    StoreTestAccess(*rig.store).battery = BatterySample{20, false, false, std::nullopt};
    QString ended;
    QObject::connect(pm.get(), &PowerManager::sessionEnded, [&](const QString& r) { ended = r; });
    pm->evaluate();
    EXPECT_FALSE(pm->active());
    EXPECT_EQ(pm->message().value_or(""), "Stopped: battery reached 20%.");
    EXPECT_EQ(ended, "Stopped: battery reached 20%.");
    EXPECT_EQ(Defaults::shared().number(Key::PowerStopBattery), 20);
}

TEST(KeepAwake, RemainingCountsDownAndFinishesAtZero) {
    Rig rig(false, "power-test-clock");
    auto pm = rig.manager();
    pm->setDuration(60);
    pm->start();
    EXPECT_EQ(pm->endDate(), kT0.addSecs(60));
    EXPECT_EQ(Defaults::shared().number(Key::PowerDuration), 60);
    rig.t = kT0.addMSecs(59'700);
    pm->evaluate();
    ASSERT_TRUE(pm->remaining());
    EXPECT_NEAR(*pm->remaining(), 0.3, 1e-9);

    pm->extend(1800);
    EXPECT_NEAR(pm->remaining().value_or(0), 1800.3, 1e-9);
    EXPECT_EQ(pm->startDate(), kT0);
    rig.t = kT0.addSecs(1860 + 5);  // the end passed between two ticks
    pm->evaluate();
    EXPECT_FALSE(pm->active());
    EXPECT_FALSE(pm->remaining());
    EXPECT_EQ(pm->message().value_or(""), "Keep awake finished - your computer can sleep again.");
    EXPECT_FALSE(Defaults::shared().flag(Key::PowerActive));
    EXPECT_FALSE(Defaults::shared().contains(Key::PowerEnd));

    // A session without a limit has no end, ignores extend and never finishes.
    pm->setDuration(std::nullopt);
    EXPECT_EQ(Defaults::shared().number(Key::PowerDuration), -1);
    pm->start();
    pm->extend(60);
    rig.t = rig.t.addYears(1);
    pm->evaluate();
    EXPECT_TRUE(pm->active());
    EXPECT_FALSE(pm->endDate());
    EXPECT_FALSE(pm->remaining());

    // setDuration while on restarts the window from now.
    pm->setDuration(300);
    EXPECT_EQ(pm->startDate(), rig.t);
    EXPECT_EQ(pm->endDate(), rig.t.addSecs(300));
}

TEST(KeepAwake, RestoresAnUnexpiredStoredSessionAtLaunch) {
    struct Case {
        const char* name;
        std::optional<qint64> endOffset;  // from kT0, seconds; none = no limit
        bool restored;
    };
    const Case cases[] = {
        {"end ahead", 600, true},
        {"no end", std::nullopt, true},
        {"end now", 0, false},
        {"end past", -5, false},
    };
    for (const Case& c : cases) {
        Rig rig(false, QString("power-test-restore-%1").arg(c.name));
        Defaults& d = Defaults::shared();
        d.set(Key::PowerActive, true);
        d.set(Key::PowerStart, double(kT0.toSecsSinceEpoch() - 100));
        if (c.endOffset) d.set(Key::PowerEnd, double(kT0.toSecsSinceEpoch() + *c.endOffset));
        d.set(Key::PowerLid, true);
        auto pm = rig.manager();
        EXPECT_EQ(pm->active(), c.restored) << c.name;
        EXPECT_EQ(rig.store->needsOf("power"), c.restored ? Need(Metric::Battery) : Need()) << c.name;
        if (c.restored) {
            EXPECT_EQ(pm->startDate(), kT0.addSecs(-100)) << c.name;
            EXPECT_EQ(pm->remaining().has_value(), c.endOffset.has_value()) << c.name;
        } else {
            EXPECT_TRUE(d.flag(Key::PowerActive)) << c.name << ": the stored keys stay as they are";
        }
        EXPECT_FALSE(pm->lidActive()) << c.name << ": a restore never switches lid-closed mode on";
    }
}

TEST(KeepAwake, StoredChoicesReadBackWithTheirFallbacks) {
    struct Case {
        Key key;
        QJsonValue stored;  // Undefined: nothing stored
        std::function<bool(const PowerManager&)> check;
    };
    const Case cases[] = {
        {Key::PowerDuration, QJsonValue(), [](auto& pm) { return pm.duration() == 7200.0; }},
        {Key::PowerDuration, -3, [](auto& pm) { return !pm.duration(); }},
        {Key::PowerDuration, "60", [](auto& pm) { return pm.duration() == 7200.0; }},
        {Key::PowerScope, "Battery only", [](auto& pm) { return pm.scope() == PowerManager::Scope::battery; }},
        {Key::PowerScope, "Solar", [](auto& pm) { return pm.scope() == PowerManager::Scope::both; }},
        {Key::PowerStopBattery, QJsonValue(), [](auto& pm) { return pm.stopAtBattery() == 10; }},
        {Key::PowerStopBattery, 12.5, [](auto& pm) { return pm.stopAtBattery() == 10; }},
        {Key::PowerStopBattery, 0, [](auto& pm) { return pm.stopAtBattery() == 0; }},
        {Key::PowerDisplay, true, [](auto& pm) { return pm.keepDisplay(); }},
        {Key::PowerLid, "yes", [](auto& pm) { return !pm.lidMode(); }},
    };
    int i = 0;
    for (const Case& c : cases) {
        Rig rig(false, QString("power-test-keys-%1").arg(i++));
        if (!c.stored.isUndefined()) Defaults::shared().set(c.key, c.stored);
        auto pm = rig.manager();
        EXPECT_TRUE(c.check(*pm)) << Settings::name(c.key).toStdString() << " " << i;
    }
}

TEST(KeepAwake, DisplayLockFollowsTheChoiceWhileHolding) {
    Rig rig;
    DBusMock saver(rig.bus,
                   {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"});
    ASSERT_TRUE(DBusMock::waitForName(rig.conn, "org.freedesktop.ScreenSaver"));
    auto mock = [&](const QString& method, const QVariantList& args) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                          "org.freedesktop.DBus.Mock", method);
        msg.setArguments(args);
        return busCall(rig.conn, msg);
    };
    mock("AddMethod", {"", "Inhibit", "ss", "u", "ret = 7"});
    mock("AddMethod", {"", "UnInhibit", "u", "", ""});
    auto calls = [&](const QString& name) {
        int n = 0;
        const QDBusMessage r = mock("GetMethodCalls", {name});
        const QDBusArgument arg = r.arguments().value(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            arg.beginStructure();
            quint64 when;
            QVariantList params;
            arg >> when >> params;
            arg.endStructure();
            ++n;
        }
        arg.endArray();
        return n;
    };

    auto pm = rig.manager();
    pm->setKeepDisplay(true);
    pm->start();
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_TRUE(pm->holding());
    EXPECT_EQ(pm->assertionCount(), 3);
    EXPECT_EQ(calls("Inhibit"), 1);

    pm->setKeepDisplay(false);
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_TRUE(pm->holding()) << "the session goes on without the display lock";
    EXPECT_EQ(pm->assertionCount(), 2);
    EXPECT_TRUE(waitUntil([&] { return calls("UnInhibit") == 1; }, 20000));

    pm->setKeepDisplay(true);
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_EQ(pm->assertionCount(), 3);
    pm->stop();
    ASSERT_TRUE(Rig::settled(*pm));
    EXPECT_EQ(pm->assertionCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return calls("UnInhibit") == 2; }, 20000));
}

TEST(KeepAwake, BatteryStopReadsTheStoresSampleOfThePowerSupplyTree) {
    Rig rig(false, "power-test-sysfs");
    rig.machine.setBattery(100);  // discharging, 80 %
    auto pm = rig.manager();
    pm->setStopAtBattery(15);
    pm->start();
    EXPECT_TRUE(rig.store->needs() & Metric::Battery) << "keep awake asks the store for the battery";
    rig.store->update();
    ASSERT_TRUE(rig.store->battery());
    pm->evaluate();
    EXPECT_TRUE(pm->active());
    rig.machine.write("sys/class/power_supply/BAT0/capacity", "15\n");
    rig.store->update();
    pm->evaluate();
    EXPECT_FALSE(pm->active());
    EXPECT_EQ(pm->message().value_or(""), "Stopped: battery reached 15%.");
}
