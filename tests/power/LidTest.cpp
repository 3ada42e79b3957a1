// Lid-closed mode through a transient user unit, with fake systemd tools on
// PATH and a logind of dbusmock on a private bus.

#include "FakeMachine.h"
#include "PowerTestSupport.h"
#include "TestUtil.h"

#include "platform/Defaults.h"
#include "power/PowerManager.h"

#include <gtest/gtest.h>

using Settings::Key;

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

struct LidRig {
    powertest::FakeTools tools;
    PrivateBus bus;
    QDBusConnection conn{QString()};
    std::unique_ptr<DBusMock> logind;
    FakeMachine machine;
    std::unique_ptr<Store> store = machine.store();
    QDateTime t = kT0;

    explicit LidRig(const QString& name) {
        resetDefaults();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        conn = bus.connect(name);
        logind = std::make_unique<DBusMock>(bus, QStringList{"--template", "logind"});
        EXPECT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));
    }
    ~LidRig() { QDBusConnection::disconnectFromBus(conn.name()); }
    // What systemctl's list-units answers instead of running, when set.
    std::optional<PowerManager::RunResult> listAnswer;
    std::unique_ptr<PowerManager> manager() {
        PowerManager::Options o;
        o.clock = [this] { return t; };
        o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
        o.runner = [this](QString program, QStringList args, int ms) -> QCoro::Task<PowerManager::RunResult> {
            if (listAnswer && args.contains("list-units")) co_return *listAnswer;
            co_return co_await PowerManager::runProgram(program, args, ms);
        };
        auto pm = std::make_unique<PowerManager>(Defaults::shared(), *store, o);
        settle(*pm);
        return pm;
    }
    static void settle(PowerManager& pm) {
        ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0 && !pm.busy(); }, 30000));
    }
    bool lidLockListed() {
        const auto r =
            busCall(conn, QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "ListInhibitors"));
        return LidClosedMode::lidLockCount(inhibitorEntries(r.arguments().value(0))) > 0;
    }
};

}  // namespace

TEST(LidClosedMode, RevertDelayIsTheWholeSecondsLeftAtLeastSixtyPlusFive) {
    const struct {
        qint64 msLeft;
        qint64 delay;
    } cases[] = {{7'200'400, 7205}, {599'700, 604}, {30'000, 65}, {60'000, 65}, {61'000, 66}, {-10'000, 65}};
    for (const auto& c : cases) EXPECT_EQ(PowerManager::revertDelay(kT0, kT0.addMSecs(c.msLeft)), c.delay) << c.msLeft;
}

TEST(LidClosedMode, TurnsOnWithARevertThatFollowsTheEndDateAndOffWithStop) {
    LidRig rig("lid-on");
    auto pm = rig.manager();
    pm->setDuration(7200.4);
    pm->setLidMode(true);
    pm->start();
    LidRig::settle(*pm);
    EXPECT_EQ(pm->message().value_or(""), "Lid-closed mode on.");
    EXPECT_TRUE(pm->lidActive());
    EXPECT_TRUE(pm->lidByUs());
    EXPECT_TRUE(Defaults::shared().flag(Key::PowerLidByUs));
    EXPECT_TRUE(pm->lidSafetyRevert());
    ASSERT_EQ(rig.tools.runs().size(), 1);
    const QString run = rig.tools.runs()[0];
    EXPECT_TRUE(run.contains("--user")) << run.toStdString();
    EXPECT_TRUE(run.contains("RuntimeMaxSec=7205")) << run.toStdString();
    EXPECT_TRUE(
        run.contains("-- systemd-inhibit --who=Vorla --why=Lid-closed mode --what=handle-lid-switch:sleep "
                     "--mode=block sleep infinity"))
        << run.toStdString();
    const QStringList first = rig.tools.units();
    ASSERT_EQ(first.size(), 1);

    // Extending moves the revert: a new unit, then the old one stops.
    rig.t = kT0.addSecs(100);
    pm->extend(1800);
    LidRig::settle(*pm);
    ASSERT_EQ(rig.tools.runs().size(), 2);
    EXPECT_TRUE(rig.tools.runs()[1].contains("RuntimeMaxSec=8905")) << rig.tools.runs()[1].toStdString();
    const QString log = rig.tools.read("systemctl.log");
    EXPECT_TRUE(log.contains("stop " + first[0])) << log.toStdString();
    EXPECT_EQ(rig.tools.units().size(), 1);
    EXPECT_TRUE(pm->lidActive());

    // No limit: the unit carries no revert.
    pm->setDuration(std::nullopt);
    LidRig::settle(*pm);
    ASSERT_EQ(rig.tools.runs().size(), 3);
    EXPECT_FALSE(rig.tools.runs()[2].contains("RuntimeMaxSec")) << rig.tools.runs()[2].toStdString();
    EXPECT_FALSE(pm->lidSafetyRevert());

    // A relaunched Vorla finds the unit it left.
    {
        auto again = rig.manager();
        EXPECT_TRUE(again->lidActive());
        EXPECT_TRUE(again->lidByUs());
        EXPECT_FALSE(again->lidSafetyRevert());
    }

    // Stop ends lid-closed mode at once.
    pm->stop();
    LidRig::settle(*pm);
    EXPECT_TRUE(rig.tools.units().isEmpty()) << rig.tools.read("systemctl.log").toStdString();
    EXPECT_TRUE(waitUntil([&] { return !rig.lidLockListed(); }, 5000));
    pm->refresh();
    LidRig::settle(*pm);
    EXPECT_FALSE(pm->lidActive());
    EXPECT_FALSE(pm->lidByUs());
    EXPECT_EQ(pm->message().value_or(""), "Lid-closed mode off.");
}

TEST(LidClosedMode, FailuresAreReportedAndSwitchTheWishOff) {
    struct Case {
        const char* flag;
        const char* message;
    };
    const Case cases[] = {
        {"fail-run", "Could not change lid-closed mode: Failed to start transient service unit: Access denied"},
        {"no-lock", "Could not change lid-closed mode: the login manager does not list the lid lock"},
    };
    for (const Case& c : cases) {
        LidRig rig(QString("lid-fail-%1").arg(c.flag));
        rig.tools.set(c.flag, true);
        auto pm = rig.manager();
        pm->setLidMode(true);
        pm->start();
        LidRig::settle(*pm);
        EXPECT_EQ(pm->message().value_or(""), c.message) << c.flag;
        EXPECT_FALSE(pm->lidMode()) << c.flag;
        EXPECT_FALSE(Defaults::shared().flag(Key::PowerLid)) << c.flag;
        EXPECT_FALSE(pm->lidByUs()) << c.flag;
        EXPECT_FALSE(pm->lidActive()) << c.flag;
        EXPECT_TRUE(rig.tools.units().isEmpty()) << c.flag << ": a unit that holds nothing is stopped";
        EXPECT_FALSE(pm->busy()) << c.flag;
    }
}

// Turning lid-closed mode off needs the list of Vorla's units: when it cannot
// be had, nothing was stopped and the failure is told, not "off".
TEST(LidClosedMode, TurningOffReportsAListThatCouldNotBeRead) {
    struct Case {
        const char* name;
        bool failList;                                  // the fake systemctl fails
        std::optional<PowerManager::RunResult> answer;  // else this answer
        const char* message;
    };
    const Case cases[] = {
        {"fails", true, std::nullopt, "Could not change lid-closed mode: Failed to connect to bus: No medium found"},
        {"times out", false, PowerManager::RunResult{true, -1, {}, "systemctl did not finish"},
         "Could not change lid-closed mode: systemctl did not finish"},
        {"missing", false, PowerManager::RunResult{}, "Could not change lid-closed mode: systemctl unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LidRig rig(QString("lid-list-%1").arg(c.name).replace(' ', '-'));
        auto pm = rig.manager();
        pm->setDuration(std::nullopt);
        pm->setLidMode(true);
        pm->start();
        LidRig::settle(*pm);
        ASSERT_EQ(pm->message().value_or(""), "Lid-closed mode on.");

        rig.tools.set("fail-list", c.failList);
        rig.listAnswer = c.answer;
        pm->stop();
        LidRig::settle(*pm);
        EXPECT_EQ(pm->message().value_or("").toStdString(), c.message);
        EXPECT_EQ(rig.tools.units().size(), 1) << "the unit still runs";
        EXPECT_TRUE(rig.lidLockListed());
        EXPECT_TRUE(pm->lidActive());
        EXPECT_TRUE(pm->lidByUs()) << "still Vorla's to turn off";
        EXPECT_FALSE(pm->busy());

        // With the list back, it turns off.
        rig.tools.set("fail-list", false);
        rig.listAnswer.reset();
        pm->setLid(false);
        LidRig::settle(*pm);
        EXPECT_EQ(pm->message().value_or(""), "Lid-closed mode off.");
        EXPECT_TRUE(rig.tools.units().isEmpty());
    }
}
