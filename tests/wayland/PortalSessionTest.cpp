#include "WaylandRig.h"

#include "platform/wayland/PortalSession.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using wayland_test::FakePortal;
using wayland_test::ListeningSocket;

namespace {

QJsonObject portalConfig(const QString& socket, QJsonObject extra = {}) {
    QJsonObject c{{"pipewire_socket", socket},
                  {"streams", QJsonArray{QJsonObject{
                                  {"node", 77}, {"size", QJsonArray{1280, 720}}, {"position", QJsonArray{0, 0}}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) c.insert(it.key(), it.value());
    return c;
}

// start(), or a failure when it hangs (a Response the session never heard).
PortalSession::Result startWithin(PortalSession& session, PortalSession::Options options = {}, int ms = 10000) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &session, [&session] {
        ADD_FAILURE() << "the session did not start or fail in time";
        session.close();
    });
    guard.start(ms);
    PortalSession::Result r = QCoro::waitFor(session.start(options));
    guard.stop();
    return r;
}

PortalSession::Result startSession(QDBusConnection bus, PortalSession::Options options = {}) {
    PortalSession session(bus);
    return startWithin(session, options);
}

QStringList methodsOf(const QJsonArray& calls) {
    QStringList out;
    for (const QJsonValue& c : calls) out << c["method"].toString();
    return out;
}

QJsonObject optionsOf(const QJsonArray& calls, const QString& method) {
    for (const QJsonValue& c : calls)
        if (c["method"].toString() == method) return c["args"].toArray().last().toObject();
    return {};
}

}  // namespace

TEST(PortalSession, StartsOneSessionForScreenAndInput) {
    struct Row {
        const char* name;
        QJsonObject config;
        bool input;
        uint devices;
        QStringList steps;
        QJsonObject devicesOptions;  // the SelectDevices options that must be there
        QJsonObject sourcesOptions;  // the SelectSources options that must be there
        QStringList sourcesWithout;  // and those that must not
    };
    const QStringList remoteSteps = {"RemoteDesktop.CreateSession", "RemoteDesktop.SelectDevices",
                                     "ScreenCast.SelectSources", "RemoteDesktop.Start",
                                     "ScreenCast.OpenPipeWireRemote"};
    const QJsonObject remoteDevices{{"types", 3}, {"persist_mode", 2}};
    const QJsonObject metadataSources{{"types", 1}, {"multiple", false}, {"cursor_mode", 4}};
    const Row rows[] = {
        {"remote desktop with screen cast",
         {},
         true,
         3,
         remoteSteps,
         remoteDevices,
         metadataSources,
         {"persist_mode", "restore_token"}},
        {"the Response overtakes the method's reply",
         {{"respond_early", true}},
         true,
         3,
         remoteSteps,
         remoteDevices,
         metadataSources,
         {"persist_mode"}},
        {"pointer drawn into the frames",
         {{"cursor_modes", 3}},
         true,
         3,
         remoteSteps,
         remoteDevices,
         {{"cursor_mode", 2}},
         {}},
        {"keyboard only", {{"device_types", 1}}, true, 1, remoteSteps, {{"types", 1}}, metadataSources, {}},
        {"no RemoteDesktop: view-only screen cast",
         {{"remote_desktop", false}},
         false,
         0,
         {"ScreenCast.CreateSession", "ScreenCast.SelectSources", "ScreenCast.Start", "ScreenCast.OpenPipeWireRemote"},
         {},
         {{"types", 1}, {"persist_mode", 2}, {"cursor_mode", 4}},
         {}},
    };
    ListeningSocket socket;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal portal(portalConfig(socket.path(), row.config));
        if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();

        PortalSession session(portal.client());
        const PortalSession::Result r = startWithin(session);
        ASSERT_TRUE(r.started()) << r.problemText().toStdString();
        EXPECT_EQ(session.remoteDesktop(), row.input);
        EXPECT_EQ(r.inputAvailable, row.input);
        EXPECT_EQ(r.devices, row.devices);
        ASSERT_EQ(r.streams.size(), 1);
        EXPECT_EQ(r.streams[0].node, 77u);
        EXPECT_EQ(r.streams[0].size, QSize(1280, 720));
        EXPECT_EQ(r.restoreToken, "restore-1");
        EXPECT_TRUE(r.pipeWire.isValid());
        EXPECT_TRUE(r.problemText().isEmpty());

        const QJsonArray calls = portal.calls();
        EXPECT_EQ(methodsOf(calls).join(", ").toStdString(), row.steps.join(", ").toStdString());
        for (const QJsonValue& c : calls) {
            if (c["method"].toString().endsWith("OpenPipeWireRemote")) continue;
            EXPECT_FALSE(c["args"].toArray().last()["handle_token"].toString().isEmpty())
                << c["method"].toString().toStdString();
            EXPECT_FALSE(c.toObject().contains("error")) << c["error"].toString().toStdString();
        }
        const QJsonObject devices = optionsOf(calls, "RemoteDesktop.SelectDevices");
        for (auto it = row.devicesOptions.begin(); it != row.devicesOptions.end(); ++it)
            EXPECT_EQ(devices[it.key()], it.value()) << "SelectDevices " << it.key().toStdString();
        const QJsonObject sources = optionsOf(calls, "ScreenCast.SelectSources");
        for (auto it = row.sourcesOptions.begin(); it != row.sourcesOptions.end(); ++it)
            EXPECT_EQ(sources[it.key()], it.value()) << "SelectSources " << it.key().toStdString();
        for (const QString& key : row.sourcesWithout) EXPECT_FALSE(sources.contains(key)) << key.toStdString();
    }
}

// The screen server sends the phone the pointer itself unless the frames
// show it: the result says whether the desktop was asked to draw it in.
TEST(PortalSession, TheResultSaysWhetherTheFramesShowThePointer) {
    struct Row {
        const char* name;
        int offered;  // hidden 1, embedded 2, metadata 4
        int asked;    // the cursor_mode of SelectSources; 0: none
        bool inFrames;
    };
    const Row rows[] = {
        {"metadata preferred", 7, 4, false},
        {"drawn in where there is no metadata", 3, 2, true},
        {"metadata alone", 4, 4, false},
        {"only hidden: nothing asked, nothing drawn", 1, 0, false},
    };
    ListeningSocket socket;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal portal(portalConfig(socket.path(), {{"cursor_modes", row.offered}}));
        if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
        PortalSession session(portal.client());
        const PortalSession::Result r = startWithin(session);
        ASSERT_TRUE(r.started()) << r.problemText().toStdString();
        EXPECT_EQ(r.pointerInFrames, row.inFrames);
        const QJsonObject sources = optionsOf(portal.calls(), "ScreenCast.SelectSources");
        EXPECT_EQ(sources["cursor_mode"].toInt(), row.asked);
    }
}

TEST(PortalSession, EveryWayOfNotStartingHasItsOwnResult) {
    using O = PortalSession::Outcome;
    struct Row {
        const char* name;
        QJsonObject config;
        bool portalRuns;
        O outcome;
        const char* text;    // part of the problem text
        bool sessionClosed;  // the half-made session was closed again
    };
    const Row rows[] = {
        {"dialog cancelled", {{"responses", QJsonObject{{"Start", 1}}}}, true, O::cancelled, "cancelled", true},
        {"start failed there",
         {{"responses", QJsonObject{{"Start", 2}}}},
         true,
         O::failed,
         "could not start screen sharing (Start failed)",
         true},
        {"device choice cancelled",
         {{"responses", QJsonObject{{"SelectDevices", 1}}}},
         true,
         O::cancelled,
         "cancelled",
         true},
        {"source choice failed",
         {{"responses", QJsonObject{{"SelectSources", 2}}}},
         true,
         O::failed,
         "(SelectSources failed)",
         true},
        {"session failed",
         {{"responses", QJsonObject{{"CreateSession", 2}}}},
         true,
         O::failed,
         "(CreateSession failed)",
         false},
        {"no portal on the bus", {}, false, O::noPortal, "no screen-sharing portal", false},
        {"a portal without ScreenCast", {{"screencast", false}}, true, O::noPortal, "no screen-sharing portal", false},
        {"no screen shared", {{"streams", QJsonArray()}}, true, O::failed, "shared no screen", true},
        // GNOME's backend closes the session before it answers Start.
        {"dialog cancelled, the session closed before the answer",
         {{"responses", QJsonObject{{"Start", 1}}}, {"close_first", QJsonArray{"Start"}}},
         true,
         O::cancelled,
         "cancelled in the desktop's dialog",
         false},
        {"start failed, the session closed before the answer",
         {{"responses", QJsonObject{{"Start", 2}}}, {"close_first", QJsonArray{"Start"}}},
         true,
         O::failed,
         "the desktop ended the session before sharing started (Start)",
         false},
    };
    ListeningSocket socket;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal portal(portalConfig(socket.path(), row.config), row.portalRuns);
        if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();

        const PortalSession::Result r = startSession(portal.client());
        EXPECT_EQ(r.outcome, row.outcome) << r.detail.toStdString();
        EXPECT_FALSE(r.started());
        EXPECT_FALSE(r.pipeWire.isValid());
        EXPECT_TRUE(r.problemText().contains(row.text)) << r.problemText().toStdString();
        // The link forgets grants on the portal's own answer.
        if (row.outcome == O::cancelled) { EXPECT_EQ(r.response, uint(PortalResponse::cancelled)); }
        if (row.portalRuns) {
            EXPECT_EQ(portal.waitForCalls({"Session.Close"}, row.sessionClosed ? 1 : 0).size(),
                      row.sessionClosed ? 1 : 0);
            EXPECT_TRUE(portal.calls({"ScreenCast.OpenPipeWireRemote"}).isEmpty());
        }
    }
}

TEST(PortalSession, TheRestoreTokenSkipsTheSecondDialog) {
    struct Row {
        const char* name;
        QJsonObject config;
        const char* tokenMethod;  // where the token travels
        PortalSession::Grant grant;
    };
    const Row rows[] = {
        {"remote desktop", {}, "RemoteDesktop.SelectDevices", PortalSession::Grant::remoteDesktop},
        {"screen cast only", {{"remote_desktop", false}}, "ScreenCast.SelectSources", PortalSession::Grant::screenCast},
    };
    ListeningSocket socket;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal portal(portalConfig(socket.path(), row.config));
        if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();

        const PortalSession::Result first = startSession(portal.client());
        ASSERT_TRUE(first.started()) << first.problemText().toStdString();
        EXPECT_EQ(portal.dialogs(), 1u);
        ASSERT_FALSE(first.restoreToken.isEmpty());
        EXPECT_FALSE(optionsOf(portal.calls(), row.tokenMethod).contains("restore_token"));

        portal.reset();
        PortalSession::Options again;
        EXPECT_EQ(first.grant, row.grant);
        EXPECT_TRUE(first.canPersist);
        (row.grant == PortalSession::Grant::remoteDesktop ? again.remoteDesktopToken : again.screenCastToken) =
            first.restoreToken;
        const PortalSession::Result second = startSession(portal.client(), again);
        ASSERT_TRUE(second.started()) << second.problemText().toStdString();
        EXPECT_EQ(portal.dialogs(), 1u) << "the desktop asked again";
        EXPECT_EQ(optionsOf(portal.calls(), row.tokenMethod)["restore_token"].toString(), first.restoreToken);
        // The portal hands out a new token each time; the old one is spent.
        EXPECT_FALSE(second.restoreToken.isEmpty());
        EXPECT_NE(second.restoreToken, first.restoreToken);
    }
}

TEST(PortalSession, TheDesktopEndingTheSessionIsReported) {
    struct Row {
        const char* name;
        bool portalQuits;  // else the portal closes the session
    };
    const Row rows[] = {{"Session.Closed", false}, {"the portal left the bus", true}};
    ListeningSocket socket;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal portal(portalConfig(socket.path()));
        if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
        PortalSession session(portal.client());
        QSignalSpy closed(&session, &PortalSession::closed);
        const PortalSession::Result r = startWithin(session);
        ASSERT_TRUE(r.started()) << r.problemText().toStdString();
        EXPECT_FALSE(session.isClosed());

        if (row.portalQuits)
            portal.kill();
        else
            EXPECT_EQ(portal.closeSessions(), 1u);
        EXPECT_TRUE(waitUntil([&] { return closed.count() == 1; }, 5000));
        EXPECT_TRUE(session.isClosed());
    }
}

TEST(PortalSession, TheDesktopEndingTheSessionBeforeItStartsIsACaptureFailure) {
    ListeningSocket socket;
    // Start never answers: the desktop ends the session instead, as wlroots'
    // portal does when it finds no format to capture the screen in.
    FakePortal portal(portalConfig(socket.path(), {{"delays", QJsonObject{{"Start", 60000}}}}));
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
    PortalSession session(portal.client());
    auto task = session.start({});
    ASSERT_EQ(portal.waitForCalls({"RemoteDesktop.Start"}, 1).size(), 1);

    EXPECT_EQ(portal.closeSessions(), 1u);
    const PortalSession::Result r = QCoro::waitFor(std::move(task));
    EXPECT_EQ(r.outcome, PortalSession::Outcome::failed);
    EXPECT_TRUE(r.problemText().startsWith("Could not capture the screen: ")) << r.problemText().toStdString();
    EXPECT_FALSE(r.pipeWire.isValid());
    EXPECT_TRUE(portal.calls({"ScreenCast.OpenPipeWireRemote"}).isEmpty());
}

TEST(PortalSession, ClosingWhileTheDialogIsOpenWithdrawsTheRequest) {
    ListeningSocket socket;
    // The user takes their time over the dialog.
    FakePortal portal(portalConfig(socket.path(), {{"delays", QJsonObject{{"Start", 60000}}}}));
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
    PortalSession session(portal.client());
    QSignalSpy closed(&session, &PortalSession::closed);
    auto task = session.start({});
    ASSERT_EQ(portal.waitForCalls({"RemoteDesktop.Start"}, 1).size(), 1);

    session.close();
    const PortalSession::Result r = QCoro::waitFor(std::move(task));
    EXPECT_EQ(r.outcome, PortalSession::Outcome::closed);
    const QJsonArray closes = portal.waitForCalls({"Request.Close", "Session.Close"}, 2);
    // The request's handle may reach the client only after close(): then its
    // Close follows the session's. Both must come, in either order.
    QStringList methods = methodsOf(closes);
    methods.sort();
    EXPECT_EQ(methods.join(", ").toStdString(), "Request.Close, Session.Close");
    EXPECT_TRUE(portal.calls({"ScreenCast.OpenPipeWireRemote"}).isEmpty());
    EXPECT_EQ(closed.count(), 0) << "closed() is for sessions the desktop ends";
}

TEST(PortalSession, ASecondStartLeavesTheRunningSessionAlone) {
    ListeningSocket socket;
    FakePortal portal(portalConfig(socket.path()));
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
    PortalSession session(portal.client());
    ASSERT_TRUE(startWithin(session).started());
    const PortalSession::Result again = startWithin(session);
    EXPECT_FALSE(again.started());
    EXPECT_FALSE(again.pipeWire.isValid());
    EXPECT_FALSE(session.isClosed());
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(methodsOf(portal.calls({"Session.Close", "RemoteDesktop.CreateSession"})).join(", ").toStdString(),
              "RemoteDesktop.CreateSession")
        << "the second start closed the session or made another";
}
