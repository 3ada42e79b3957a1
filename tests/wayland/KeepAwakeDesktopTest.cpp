// Keep awake as the desktop sees it: the power service holds the portal's
// inhibition beside logind's locks (or the screen saver's lock where there is
// no portal), on a private bus with the fake portal, dbusmock's logind and
// its screen saver.

#include "FakeMachine.h"
#include "WaylandRig.h"

#include "power/PowerManager.h"

#include <gtest/gtest.h>

using wayland_test::FakePortal;
using wayland_test::LogindMock;
using wayland_test::ScreenSaverMock;

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

struct Desktop {
    FakePortal portal;
    std::unique_ptr<LogindMock> logind;
    std::unique_ptr<ScreenSaverMock> saver;
    FakeMachine machine;
    std::unique_ptr<Store> store = machine.store();
    QDateTime t = kT0;

    // `portal`: whether the portal is on the bus at all; `inhibit`: whether it offers Inhibit.
    Desktop(bool withLogind, bool withPortal, bool withInhibit, bool withSaver, const QJsonObject& config = {})
        : portal(withInhibit ? config : QJsonObject{{"inhibit", false}}, withPortal) {
        resetDefaults();
        if (!portal.skipReason().isEmpty()) return;
        if (withLogind) logind = std::make_unique<LogindMock>(portal);
        if (withSaver) saver = std::make_unique<ScreenSaverMock>(portal);
    }
    QString skipReason() const {
        if (!portal.skipReason().isEmpty()) return portal.skipReason();
        if ((logind && !logind->ok) || (saver && !saver->ok)) return "python3-dbusmock did not start";
        return {};
    }
    std::unique_ptr<PowerManager> manager() {
        PowerManager::Options o;
        o.clock = [this] { return t; };
        o.inhibitors = std::make_shared<Inhibitors>(portal.client(), portal.client());
        o.restore = false;
        o.readAtStart = false;
        o.lidControl = false;
        return std::make_unique<PowerManager>(Defaults::shared(), *store, o);
    }
    static bool settled(PowerManager& pm) {
        return waitUntil([&] { return pm.pendingTasks() == 0 && !pm.requestPending(); }, 30000);
    }
};

}  // namespace

TEST(KeepAwakeDesktop, HoldsWhatTheDesktopGrantsAndReleasesItOnStop) {
    struct Row {
        const char* name;
        bool logind, portal, saver, display;
        int portalFlags;    // the Inhibit call's flags; -1: no call
        int saverInhibits;  // ScreenSaver.Inhibit calls
        bool holding;
        const char* problem;
        int locks;
    };
    const Row rows[] = {
        {"logind and the portal, the display stays on", true, true, false, true, 12, 0, true, nullptr, 3},
        {"logind and the portal, the display may sleep", true, true, false, false, 4, 0, true, nullptr, 3},
        {"the portal without logind: the desktop keeps the machine awake", false, true, false, false, 4, 0, true,
         nullptr, 1},
        {"no portal: the screen saver keeps the display on", true, false, true, true, -1, 1, true, nullptr, 3},
        {"no portal, the display may sleep: logind alone", true, false, true, false, -1, 0, true, nullptr, 2},
        {"the screen saver alone keeps nothing from sleeping", false, false, true, true, -1, 1, false,
         "The login manager (systemd-logind) is not running.", 1},
        {"nothing granted", false, false, false, true, -1, 0, false,
         "The login manager (systemd-logind) is not running.", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Desktop desktop(row.logind, row.portal, true, row.saver);
        if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();
        auto pm = desktop.manager();
        pm->setKeepDisplay(row.display);
        pm->start();
        ASSERT_TRUE(Desktop::settled(*pm));
        EXPECT_EQ(pm->holding(), row.holding);
        EXPECT_EQ(pm->lockProblem().value_or("").toStdString(), row.problem ? row.problem : "");
        EXPECT_EQ(pm->assertionCount(), row.locks);

        const QJsonArray inhibits = desktop.portal.calls({"Inhibit.Inhibit"});
        ASSERT_EQ(inhibits.size(), row.portalFlags < 0 ? 0 : 1);
        QString token;
        if (row.portalFlags >= 0) {
            const QJsonArray args = inhibits[0]["args"].toArray();
            EXPECT_EQ(args[1].toInt(), row.portalFlags);
            EXPECT_EQ(args[2]["reason"].toString(), "Vorla keep awake");
            token = args[2]["handle_token"].toString();
        }
        if (desktop.saver) {
            const QList<QVariantList> saved = desktop.saver->calls("Inhibit");
            ASSERT_EQ(saved.size(), row.saverInhibits);
            if (row.saverInhibits) { EXPECT_EQ(saved[0].value(1).toString(), "Vorla keep display on"); }
        }

        pm->stop();
        ASSERT_TRUE(Desktop::settled(*pm));
        EXPECT_FALSE(pm->holding());
        EXPECT_EQ(pm->assertionCount(), 0);
        if (row.portalFlags >= 0) {
            const QJsonArray closes = desktop.portal.waitForCalls({"Request.Close"}, 1);
            ASSERT_EQ(closes.size(), 1) << "the portal's inhibition outlived keep awake";
            EXPECT_TRUE(closes[0]["args"][0].toString().endsWith("/" + token));
        }
        if (desktop.saver && row.saverInhibits) {
            EXPECT_TRUE(waitUntil([&] { return desktop.saver->calls("UnInhibit").size() == 1; }, 20000))
                << "the screen saver's lock outlived keep awake";
        }
    }
}

TEST(KeepAwakeDesktop, AnotherDisplayChoiceTakesTheOtherInhibition) {
    Desktop desktop(true, true, true, false);
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();
    auto pm = desktop.manager();
    pm->setKeepDisplay(false);
    pm->start();
    ASSERT_TRUE(Desktop::settled(*pm));
    pm->setKeepDisplay(true);
    ASSERT_TRUE(Desktop::settled(*pm));
    pm->setKeepDisplay(false);
    ASSERT_TRUE(Desktop::settled(*pm));

    const QJsonArray inhibits = desktop.portal.calls({"Inhibit.Inhibit"});
    ASSERT_EQ(inhibits.size(), 3);
    EXPECT_EQ(inhibits[0]["args"][1].toInt(), 4);
    EXPECT_EQ(inhibits[1]["args"][1].toInt(), 12);
    EXPECT_EQ(inhibits[2]["args"][1].toInt(), 4);
    // Each earlier one was closed, the last one still holds.
    const QJsonArray closes = desktop.portal.waitForCalls({"Request.Close"}, 2);
    ASSERT_EQ(closes.size(), 2);
    EXPECT_TRUE(closes[0]["args"][0].toString().endsWith("/" + inhibits[0]["args"][2]["handle_token"].toString()));
    EXPECT_TRUE(closes[1]["args"][0].toString().endsWith("/" + inhibits[1]["args"][2]["handle_token"].toString()));
    EXPECT_TRUE(pm->holding());
    EXPECT_EQ(pm->assertionCount(), 3);
}

// Without logind the portal's inhibition is all there is: when the desktop
// ends it, the session says so and asks again after the retry interval.
TEST(KeepAwakeDesktop, AnInhibitionTheDesktopEndsIsAskedForAgain) {
    Desktop desktop(false, true, true, false);
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();
    auto pm = desktop.manager();
    pm->start();
    ASSERT_TRUE(Desktop::settled(*pm));
    ASSERT_TRUE(pm->holding());

    // The desktop ends the inhibition it granted.
    ASSERT_EQ(desktop.portal.endInhibitions(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !pm->holding(); }, 5000));
    EXPECT_EQ(pm->lockProblem().value_or("").toStdString(), "The login manager (systemd-logind) is not running.");
    EXPECT_EQ(pm->assertionCount(), 0);

    desktop.t = kT0.addSecs(29);
    pm->evaluate();
    ASSERT_TRUE(Desktop::settled(*pm));
    EXPECT_EQ(desktop.portal.calls({"Inhibit.Inhibit"}).size(), 1) << "asked again before 30 s";
    desktop.t = kT0.addSecs(31);
    pm->evaluate();
    ASSERT_TRUE(Desktop::settled(*pm));
    EXPECT_EQ(desktop.portal.calls({"Inhibit.Inhibit"}).size(), 2);
    EXPECT_TRUE(pm->holding());
    EXPECT_FALSE(pm->lockProblem());
}
