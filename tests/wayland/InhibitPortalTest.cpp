#include "WaylandRig.h"

#include "platform/wayland/InhibitPortal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using wayland_test::Child;
using wayland_test::FakePortal;
using wayland_test::ScreenSaverMock;

TEST(InhibitPortal, HeldWhileKeepAwakeRunsAndClosedOnRelease) {
    struct Row {
        const char* name;
        bool displayStaysOn;
        int flags;
    };
    const Row rows[] = {
        {"the display stays on: suspend and idle", true, 12},
        {"the display may sleep: suspend only", false, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal portal;
        if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
        InhibitPortal inhibit(portal.client());
        EXPECT_EQ(QCoro::waitFor(inhibit.hold(row.displayStaysOn)), InhibitPortal::Held::portal);
        EXPECT_EQ(inhibit.held(), InhibitPortal::Held::portal);

        const QJsonArray calls = portal.calls({"Inhibit.Inhibit"});
        ASSERT_EQ(calls.size(), 1);
        const QJsonArray args = calls[0]["args"].toArray();
        EXPECT_EQ(args[0].toString(), "") << "no parent window";
        EXPECT_EQ(args[1].toInt(), row.flags);
        EXPECT_EQ(args[2]["reason"].toString(), "Vorla keep awake");
        const QString token = args[2]["handle_token"].toString();
        ASSERT_FALSE(token.isEmpty());
        EXPECT_TRUE(portal.calls({"Request.Close"}).isEmpty()) << "released while still wanted";

        inhibit.release();
        EXPECT_EQ(inhibit.held(), InhibitPortal::Held::none);
        const QJsonArray closes = portal.waitForCalls({"Request.Close"}, 1);
        ASSERT_EQ(closes.size(), 1);
        EXPECT_TRUE(closes[0]["args"][0].toString().endsWith("/" + token)) << "closed another request";
    }
}

TEST(InhibitPortal, ReleasedBeforeThePortalAnsweredHoldsNothing) {
    FakePortal portal;
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
    InhibitPortal inhibit(portal.client());
    auto task = inhibit.hold(true);
    // The call is on its way, unless its reply was in before the hold waited
    // for it: then the release comes after the hold, and ends it.
    const bool answeredAtOnce = task.isReady();
    inhibit.release();
    EXPECT_EQ(QCoro::waitFor(std::move(task)),
              answeredAtOnce ? InhibitPortal::Held::portal : InhibitPortal::Held::none);
    EXPECT_EQ(inhibit.held(), InhibitPortal::Held::none);
    EXPECT_EQ(portal.waitForCalls({"Request.Close"}, 1).size(), 1) << "the late inhibition stayed";
}

TEST(InhibitPortal, APortalThatEndsTheInhibitionIsReported) {
    FakePortal portal({{"responses", QJsonObject{{"Inhibit", 2}}}});
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
    InhibitPortal inhibit(portal.client());
    QSignalSpy lost(&inhibit, &InhibitPortal::lost);
    const InhibitPortal::Held first = QCoro::waitFor(inhibit.hold(true));
    // The failure arrives after the call's reply: reported as lost, or (if
    // it overtook the reply) as never held.
    EXPECT_TRUE(waitUntil([&] { return inhibit.held() == InhibitPortal::Held::none; }, 5000));
    EXPECT_EQ(lost.count(), first == InhibitPortal::Held::portal ? 1 : 0);
}

TEST(InhibitPortal, WithoutAPortalTheScreenSaverKeepsTheDisplayOn) {
    struct Row {
        const char* name;
        bool displayStaysOn;
        InhibitPortal::Held held;
        int inhibitCalls;
    };
    const Row rows[] = {
        {"the display stays on", true, InhibitPortal::Held::screenSaver, 1},
        {"the display may sleep: nothing for the screen saver", false, InhibitPortal::Held::none, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal bus({}, false);  // a bus without any portal
        if (!bus.skipReason().isEmpty()) GTEST_SKIP() << bus.skipReason().toStdString();
        if (!wayland_test::hasDbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed (see scripts/deps.sh)";
        ScreenSaverMock saver(bus);
        ASSERT_TRUE(saver.ok) << "python3-dbusmock's screen saver did not start";

        InhibitPortal inhibit(bus.client());
        EXPECT_EQ(QCoro::waitFor(inhibit.hold(row.displayStaysOn)), row.held);
        const QList<QVariantList> inhibits = saver.calls("Inhibit");
        ASSERT_EQ(inhibits.size(), row.inhibitCalls);
        if (row.inhibitCalls) { EXPECT_EQ(inhibits[0].value(1).toString(), "Vorla keep display on"); }

        inhibit.release();
        QList<QVariantList> uninhibits;
        waitUntil(
            [&] {
                uninhibits = saver.calls("UnInhibit");
                return uninhibits.size() >= row.inhibitCalls;
            },
            20000);
        ASSERT_EQ(uninhibits.size(), row.inhibitCalls);
        if (row.inhibitCalls) { EXPECT_EQ(uninhibits[0].value(0).toUInt(), 4242u) << "released another cookie"; }
    }
}
