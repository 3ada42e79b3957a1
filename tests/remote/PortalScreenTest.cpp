// Screen sharing on a Wayland desktop, from the phone to the portal and
// back: the screen server reads a real PipeWire stream that a fake portal
// hands over, sends the phone its frames, and sends the phone's input to the
// portal. The session, its grant and its refusals show on the Remote page.

#include "../wayland/WaylandRig.h"
#include "EmptyStore.h"
#include "TestPhone.h"

#include "platform/Defaults.h"
#include "platform/wayland/PortalLink.h"
#include "platform/wayland/PortalSession.h"
#include "remote/RemotePage.h"
#include "remote/http/RemoteServer.h"
#include "remote/screen/ScreenServer.h"

#include <QImage>
#include <QTcpServer>
#include <gtest/gtest.h>

using Settings::Key;
using wayland_test::FakePortal;
using wayland_test::PipeWireRig;

namespace {

const QString code = QStringLiteral("test-pairing-code-0123456789abcd");
const QSize kMonitor(1920, 1080);

QString problemOf(PortalSession::Outcome outcome) {
    PortalSession::Result r;
    r.outcome = outcome;
    return r.problemText();
}

QImage decoded(const ScreenCrypto::Opened& frame) { return QImage::fromData(frame.payload, "JPG"); }

// The test's own PipeWire with a 1920 x 1080 source whose ball moves in
// every frame, the fake portal that shares it, the link, and a screen
// server that captures through them. The portal is started by each test,
// with its own answers.
class PortalScreen : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
        QString error;
        node = rig.addSource("monitor", "BGRx", kMonitor, "ball", &error);
        ASSERT_NE(node, 0u) << error.toStdString();
    }
    void TearDown() override {
        server.reset();
        link.reset();
        resetDefaults();
    }

    // The portal (not run when `run` is false: no portal on the bus), the
    // link and the server.
    bool start(QJsonObject extra = {}, bool run = true) {
        QJsonObject config{{"pipewire_socket", rig.socketPath()},
                           {"streams", QJsonArray{QJsonObject{{"node", int(node)},
                                                              {"size", QJsonArray{kMonitor.width(), kMonitor.height()}}}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) config.insert(it.key(), it.value());
        portal.reset();  // its bus connection's name is reused
        portal = std::make_unique<FakePortal>(config, run);
        if (!portal->skipReason().isEmpty()) return false;
        PortalLink::Options lo;
        lo.bus = portal->client();
        lo.loadToken = [this](PortalSession::Grant g) { return stored.value(g); };
        lo.saveToken = [this](PortalSession::Grant g, const QString& t) {
            if (t.isEmpty())
                stored.remove(g);
            else
                stored[g] = t;
        };
        link = std::make_unique<PortalLink>(lo);
        ScreenServer::Options o;
        o.timings.beatMs = 150;
        o.timings.silenceMs = 5000;
        PortalLink* l = link.get();
        o.makeScreen = [l] { return l->screenSource(); };
        o.makeInput = [l] { return l->inputSink(); };
        o.locked = [] { return false; };
        o.badge = false;
        o.loopbackOnly = true;
        server = std::make_unique<ScreenServer>(o);
        server->apply(true, code, 0);
        return waitUntil([this] { return server->running(); }, 15000);
    }

    std::unique_ptr<remotetest::TestPhone> viewer() {
        auto p = std::make_unique<remotetest::TestPhone>(code);
        if (!p->open(server->listeningPort())) return nullptr;
        p->hello({{"name", "Test phone"}});
        if (!p->waitFor(ScreenCrypto::Kind::info)) return nullptr;
        p->keepAlive(true);
        return p;
    }

    PipeWireRig rig;
    quint32 node = 0;
    std::unique_ptr<FakePortal> portal;
    QMap<PortalSession::Grant, QString> stored;  // the settings' restore tokens
    std::unique_ptr<PortalLink> link;
    std::unique_ptr<ScreenServer> server;
};

#define START_PORTAL(...)                                                                             \
    do {                                                                                              \
        const bool started = start(__VA_ARGS__);                                                      \
        if (portal && !portal->skipReason().isEmpty()) GTEST_SKIP() << portal->skipReason().toStdString(); \
        ASSERT_TRUE(started) << "the screen server did not listen";                                 \
    } while (0)

TEST_F(PortalScreen, FramesReachThePhoneAtTheSizeRuleAndStopWhenTheDesktopEndsSharing) {
    START_PORTAL();
    auto phone = viewer();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame, 3)) << server->problem().toStdString();
    const auto frames = phone->of(ScreenCrypto::Kind::frame);
    for (const auto& f : frames) EXPECT_TRUE(f.payload.startsWith("\xFF\xD8")) << "not a JPEG";
    // Longer side at most 1800, even sides.
    const QImage first = decoded(frames.front()), last = decoded(frames.back());
    EXPECT_EQ(first.size(), QSize(1800, 1012));
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::info, 2)) << "no info with the frame size";
    const QJsonObject info = QJsonDocument::fromJson(phone->of(ScreenCrypto::Kind::info).back().payload).object();
    EXPECT_EQ(QSize(info["w"].toInt(), info["h"].toInt()), QSize(1800, 1012));
    // The ball moved: a change in the source arrives in a frame.
    EXPECT_NE(first, last);
    EXPECT_EQ(server->problem(), "") << "a full remote-desktop session has nothing to say";
    EXPECT_EQ(portal->dialogs(), 1u);

    // The person stops sharing on the desktop: the portal closes the session
    // and the compositor's stream goes.
    EXPECT_EQ(portal->closeSessions(), 1u);
    rig.removeSource("monitor");
    const QString closed = problemOf(PortalSession::Outcome::closed);
    ASSERT_TRUE(waitUntil([&] { return server->problem() == closed; }, 10000)) << server->problem().toStdString();
    waitUntil([] { return false; }, 300);  // a frame already on its way
    const size_t after = phone->of(ScreenCrypto::Kind::frame).size();
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(phone->of(ScreenCrypto::Kind::frame).size(), after) << "frames after the session ended";
    // Ended by the desktop, sharing does not start again by itself.
    EXPECT_NE(link->state().phase, PortalLink::Phase::starting);
    EXPECT_TRUE(portal->calls({"RemoteDesktop.CreateSession"}).size() == 1) << "a second session was started";
}

TEST_F(PortalScreen, ThePhonesInputReachesThePortalWithItsArguments) {
    START_PORTAL();
    auto phone = viewer();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame)) << server->problem().toStdString();
    struct Row {
        const char* event;
        QString method;
        QJsonArray values;  // the call's arguments after the session and options
    };
    const Row rows[] = {
        {R"({"t":"move","x":0.5,"y":0.25})", "RemoteDesktop.NotifyPointerMotionAbsolute", {int(node), 960, 270}},
        {R"({"t":"down","x":0.5,"y":0.25})", "RemoteDesktop.NotifyPointerButton", {0x110, 1}},
        {R"({"t":"up","x":0.5,"y":0.25})", "RemoteDesktop.NotifyPointerButton", {0x110, 0}},
        {R"({"t":"scroll","dy":-0.5})", "RemoteDesktop.NotifyPointerAxisDiscrete", {0, 13}},
        {R"({"t":"key","k":"escape"})", "RemoteDesktop.NotifyKeyboardKeysym", {0xff1b, 1}},
        {R"({"t":"text","s":"П"})", "RemoteDesktop.NotifyKeyboardKeysym", {0x0100041f, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        portal->reset();
        phone->control(QJsonDocument::fromJson(row.event).object());
        const QJsonArray calls = portal->waitForCalls({row.method}, 1);
        ASSERT_FALSE(calls.isEmpty()) << "no call; all: " << QJsonDocument(portal->calls()).toJson().toStdString();
        const QJsonArray args = calls.first()["args"].toArray();
        ASSERT_EQ(args.size(), 2 + row.values.size());
        for (int i = 0; i < row.values.size(); ++i) EXPECT_EQ(args[2 + i].toDouble(), row.values[i].toDouble()) << i;
    }
}

TEST_F(PortalScreen, TheRestoreTokenIsKeptAndTheNextViewerIsNotAskedAgain) {
    START_PORTAL();
    {
        auto phone = viewer();
        ASSERT_TRUE(phone);
        ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame)) << server->problem().toStdString();
        EXPECT_EQ(portal->dialogs(), 1u);
        ASSERT_FALSE(stored.isEmpty()) << "Start's restore token was not stored";
    }
    // The viewer left: its session closes.
    ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 10000));
    ASSERT_FALSE(portal->waitForCalls({"Session.Close"}, 1).isEmpty()) << "the session stayed open";
    const QString first = stored.value(PortalSession::Grant::remoteDesktop);
    portal->reset();

    auto phone = viewer();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame)) << server->problem().toStdString();
    EXPECT_EQ(portal->dialogs(), 1u) << "the desktop asked again";
    const QJsonArray select = portal->calls({"RemoteDesktop.SelectDevices"});
    ASSERT_EQ(select.size(), 1);
    EXPECT_EQ(select[0]["args"].toArray().last().toObject()["restore_token"].toString(), first);
    EXPECT_NE(stored.value(PortalSession::Grant::remoteDesktop), first) << "the new token replaces the used one";
}

// A desktop whose remote-desktop portal goes away (another portal backend
// after an update, say) shares view-only through ScreenCast: that interface
// never issued the remote-desktop grant, so it gets none, and each keeps its own.
TEST_F(PortalScreen, EachInterfaceGetsOnlyTheGrantItIssued) {
    using G = PortalSession::Grant;
    START_PORTAL();
    auto watchOnce = [&] {
        auto phone = viewer();
        if (!phone || !phone->waitFor(ScreenCrypto::Kind::frame)) return false;
        phone.reset();
        return waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 10000);
    };
    ASSERT_TRUE(watchOnce()) << server->problem().toStdString();
    ASSERT_FALSE(stored.value(G::remoteDesktop).isEmpty());
    const QString remoteDesktopToken = stored.value(G::remoteDesktop);

    struct Step {
        const char* name;
        bool remoteDesktop;
        const char* tokenMethod;
        G grant;
        uint dialogs;  // in all, after the step
    };
    const Step steps[] = {
        {"view-only: asked once for its own grant", false, "ScreenCast.SelectSources", G::screenCast, 2},
        {"view-only again: its own grant answers", false, "ScreenCast.SelectSources", G::screenCast, 2},
        {"remote desktop again: its grant was kept", true, "RemoteDesktop.SelectDevices", G::remoteDesktop, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QString before = stored.value(step.grant);
        const QString other = stored.value(step.grant == G::remoteDesktop ? G::screenCast : G::remoteDesktop);
        portal->configure({{"remote_desktop", step.remoteDesktop}});
        portal->reset();
        ASSERT_TRUE(watchOnce()) << server->problem().toStdString();
        const QJsonArray calls = portal->calls({step.tokenMethod});
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0]["args"].toArray().last().toObject()["restore_token"].toString(), before);
        EXPECT_EQ(portal->dialogs(), step.dialogs);
        EXPECT_FALSE(stored.value(step.grant).isEmpty());
        EXPECT_EQ(stored.value(step.grant == G::remoteDesktop ? G::screenCast : G::remoteDesktop), other)
            << "the other interface's grant changed";
    }
    EXPECT_NE(stored.value(G::remoteDesktop), remoteDesktopToken) << "the kept grant was not used";
}

TEST_F(PortalScreen, SharingTurnedOffClosesTheSessionAndAViewerDuringAllowKeepsIt) {
    // "Allow" pressed on the page, and a phone arrives while the desktop's
    // dialog is still open: one dialog, one session, and it stays for the phone.
    START_PORTAL({{"delays", QJsonObject{{"Start", 400}}}});
    link->request();
    auto phone = viewer();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame)) << server->problem().toStdString();
    EXPECT_EQ(portal->dialogs(), 1u);
    EXPECT_EQ(portal->calls({"RemoteDesktop.CreateSession"}).size(), 1);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(link->state().phase, PortalLink::Phase::started);

    server->apply(false, code, 0);
    EXPECT_FALSE(portal->waitForCalls({"Session.Close"}, 1).isEmpty()) << "the session stayed open";
    EXPECT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 5000));
}

TEST_F(PortalScreen, AViewOnlyPortalSharesTheScreenAndSaysInputIsNotAvailable) {
    START_PORTAL({{"remote_desktop", false}});
    auto phone = viewer();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame)) << server->problem().toStdString();
    EXPECT_TRUE(waitUntil([&] { return server->problem() == PortalSession::inputUnavailableText(); }, 5000))
        << server->problem().toStdString();
    portal->reset();
    phone->control({{"t", "move"}, {"x", 0.5}, {"y", 0.5}});
    waitUntil([] { return false; }, 500);
    EXPECT_TRUE(portal->calls({"RemoteDesktop.NotifyPointerMotionAbsolute"}).isEmpty());
}

TEST_F(PortalScreen, ARefusedOrMissingPortalLeavesNoCaptureAndSaysWhy) {
    struct Row {
        const char* name;
        QJsonObject config;
        bool run;
        PortalSession::Outcome outcome;
    };
    const Row rows[] = {
        {"cancelled in the dialog", {{"responses", QJsonObject{{"Start", 1}}}}, true, PortalSession::Outcome::cancelled},
        {"refused by the desktop", {{"responses", QJsonObject{{"Start", 2}}}}, true, PortalSession::Outcome::refused},
        {"no portal on the bus", {}, false, PortalSession::Outcome::noPortal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.reset();
        link.reset();
        START_PORTAL(row.config, row.run);
        auto phone = viewer();
        ASSERT_TRUE(phone);
        const QString expected = problemOf(row.outcome);
        EXPECT_TRUE(waitUntil([&] { return server->problem() == expected; }, 10000))
            << server->problem().toStdString();
        EXPECT_TRUE(phone->of(ScreenCrypto::Kind::frame).empty());
        EXPECT_FALSE(link->access().granted);
        EXPECT_TRUE(stored.isEmpty());
    }
}

// The Remote page's rows under Wayland: "Allow" asks the desktop.
TEST_F(PortalScreen, AllowAsksTheDesktopAndACancelledRequestLeavesTheRowsRefused) {
    START_PORTAL({{"responses", QJsonObject{{"Start", 1}}}});
    EmptyStore store;
    store->installServer(std::make_unique<RemoteServer>());
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    Defaults::shared().set(Key::RemotePort, probe.serverPort());
    probe.close();
    Defaults::shared().set(Key::RemoteToken, code);
    Defaults::shared().set(Key::RemoteControl, true);
    Defaults::shared().set(Key::RemoteScreen, true);
    RemotePage page(*store);
    page.setServerOn(true);
    ASSERT_TRUE(store->remoteRunning());
    page.setScreenStatus([] { return RemotePage::ScreenStatus{}; });
    page.usePortal(link.get());
    EXPECT_TRUE(page.permissionButtonsShown()) << "nothing granted yet";

    page.allowPermissions();
    const QString cancelled = problemOf(PortalSession::Outcome::cancelled);
    EXPECT_TRUE(waitUntil([&] { return page.screenProblemShown() == cancelled; }, 10000))
        << page.screenProblemShown().toStdString();
    EXPECT_TRUE(page.permissionButtonsShown());
    EXPECT_EQ(portal->dialogs(), 1u);

    portal->configure({{"responses", QJsonObject{}}});
    page.allowPermissions();
    EXPECT_TRUE(waitUntil([&] { return !page.permissionButtonsShown(); }, 10000)) << "the grant did not show";
    EXPECT_EQ(page.screenProblemShown(), "");
    EXPECT_FALSE(stored.isEmpty());
    // Asked from the page alone, the session is not kept.
    EXPECT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 5000));
    page.setServerOn(false);
    store->server().stop();
}

// What the link keeps in the settings, and when it may let a viewer in with
// nobody at the machine.
TEST(PortalGrants, AnOldSingleGrantIsOfferedUntilAnInterfaceKeepsItsOwn) {
    using G = PortalSession::Grant;
    resetDefaults();
    Defaults::shared().set(Key::RemoteScreenRestoreToken, QStringLiteral("kept-before"));
    const PortalLink::Options o = PortalLink::settingsOptions();
    EXPECT_EQ(o.loadToken(G::remoteDesktop), "kept-before");
    EXPECT_EQ(o.loadToken(G::screenCast), "kept-before");

    o.saveToken(G::remoteDesktop, QStringLiteral("remote-1"));
    EXPECT_EQ(o.loadToken(G::remoteDesktop), "remote-1");
    EXPECT_EQ(o.loadToken(G::screenCast), "") << "the old grant stayed after a new one was kept";
    EXPECT_EQ(Defaults::shared().text(Key::RemoteScreenRestoreToken), "");
    o.saveToken(G::screenCast, QStringLiteral("cast-1"));
    EXPECT_EQ(o.loadToken(G::remoteDesktop), "remote-1");
    EXPECT_EQ(o.loadToken(G::screenCast), "cast-1");

    EXPECT_FALSE(o.loadGrant());
    o.saveGrant(true);
    EXPECT_TRUE(o.loadGrant());
    resetDefaults();
}

TEST(PortalGrants, NobodyAtTheMachineOnlyWhileSharingAndControlAreOn) {
    const struct {
        bool screen, control, unattended;
    } rows[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "screen " << row.screen << ", control " << row.control);
        resetDefaults();
        Defaults::shared().set(Key::RemoteScreen, row.screen);
        Defaults::shared().set(Key::RemoteControl, row.control);
        EXPECT_EQ(PortalLink::settingsOptions().unattended(), row.unattended);
    }
    resetDefaults();
}

}  // namespace
