// Screen sharing on a real GNOME Shell (headless, one 1600 x 900 virtual
// monitor), whose portal cannot keep a grant (RemoteDesktop version 1, as
// GNOME 43's): the person allows sharing once in the desktop's dialog, and
// every later viewer reaches the screen with nobody at the machine, through
// GNOME's own remote-desktop interfaces. The dialog is the
// fake portal's (nobody could answer a real one here); the shell, its
// screen cast and its PipeWire stream are GNOME's own.

#include "../wayland/GnomeSession.h"
#include "EmptyStore.h"
#include "TestPhone.h"

#include "platform/wayland/MutterSession.h"
#include "platform/wayland/PortalLink.h"
#include "remote/screen/ScreenServer.h"

#include <QImage>
#include <gtest/gtest.h>

using wayland_test::Child;
using wayland_test::FakePortal;
using wayland_test::GnomeSession;
using wayland_test::LogindMock;
using wayland_test::PipeWireRig;

namespace {

const QString code = QStringLiteral("test-pairing-code-0123456789abcd");
const QSize kMonitor(1600, 900);

class GnomeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
        // GNOME 43's portal: no persist_mode, so no restore token.
        portal = std::make_unique<FakePortal>(QJsonObject{
            {"pipewire_socket", rig.socketPath()},
            {"rd_version", 1},
            {"streams", QJsonArray{QJsonObject{{"node", 1}, {"size", QJsonArray{kMonitor.width(), kMonitor.height()}}}}}});
        if (!portal->skipReason().isEmpty()) GTEST_SKIP() << portal->skipReason().toStdString();
        logind = std::make_unique<LogindMock>(*portal);
        if (!logind->ok) GTEST_SKIP() << "python3-dbusmock's logind did not start (see scripts/deps.sh)";
        gnome = std::make_unique<GnomeSession>(*portal, rig, kMonitor);
        if (!gnome->skipReason().isEmpty()) GTEST_SKIP() << gnome->skipReason().toStdString();
        // This process reaches the shell's PipeWire as a client of the session would.
        qputenv("PIPEWIRE_REMOTE", rig.socketPath().toUtf8());
    }
    void TearDown() override {
        server.reset();
        link.reset();
        window.reset();
        gnome.reset();
        qunsetenv("PIPEWIRE_REMOTE");
        resetDefaults();
    }

    void startLink() {
        PortalLink::Options lo;
        lo.bus = portal->client();
        lo.loadToken = [this](PortalSession::Grant) { return token; };
        lo.saveToken = [this](PortalSession::Grant, const QString& t) { token = t; };
        lo.loadGrant = [this] { return granted; };
        lo.saveGrant = [this](bool g) { granted = g; };
        lo.unattended = [this] { return unattended; };
        link = std::make_unique<PortalLink>(lo);
    }

    bool startServer() {
        ScreenServer::Options o;
        o.timings.beatMs = 150;
        o.timings.silenceMs = 10000;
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

    // A window covering the monitor that reports what reaches it.
    bool openWindow() {
        window = std::make_unique<Child>();
        const QString script = QStringLiteral(VORLA_SOURCE_DIR "/tests/wayland/gnome_window.py");
        return window->startReading("/usr/bin/python3", {script}, gnome->clientEnv(), windowLog.path() + "/w.log") &&
               window->waitForLine("ready", 30000);
    }

    PipeWireRig rig;
    std::unique_ptr<FakePortal> portal;
    std::unique_ptr<LogindMock> logind;
    std::unique_ptr<GnomeSession> gnome;
    QString token;
    bool granted = false;
    bool unattended = true;  // sharing and remote control are on
    std::unique_ptr<PortalLink> link;
    std::unique_ptr<ScreenServer> server;
    QTemporaryDir windowLog;
    std::unique_ptr<Child> window;
};

TEST_F(GnomeDesktop, AfterOneGrantLaterViewersGetTheScreenWithNoDialog) {
    startLink();
    // The person at the machine presses "Allow" on the Remote page.
    link->request();
    ASSERT_TRUE(waitUntil([&] { return granted && link->state().phase == PortalLink::Phase::idle; }, 20000))
        << link->state().problem.toStdString();
    EXPECT_EQ(portal->dialogs(), 1u);
    EXPECT_TRUE(token.isEmpty()) << "this portal keeps no grant";
    EXPECT_TRUE(link->access().granted);
    portal->reset();

    // Something on the screen besides the shell's own.
    ASSERT_TRUE(openWindow()) << "the test window did not show";
    ASSERT_TRUE(startServer());
    for (int n = 2; n <= 10; ++n) {
        SCOPED_TRACE(testing::Message() << "viewer " << n);
        auto phone = viewer();
        ASSERT_TRUE(phone);
        ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame, 1, 30000)) << server->problem().toStdString();
        const QImage frame = QImage::fromData(phone->of(ScreenCrypto::Kind::frame).back().payload, "JPG");
        // The monitor's picture, at the size rule's scale.
        EXPECT_EQ(link->state().size, kMonitor);
        EXPECT_EQ(frame.width() * kMonitor.height() / kMonitor.width(), frame.height()) << frame.width();
        EXPECT_EQ(portal->dialogs(), 1u) << "the desktop asked again";
        EXPECT_TRUE(portal->calls({"RemoteDesktop.CreateSession", "ScreenCast.CreateSession"}).isEmpty())
            << "the portal was used";
        phone.reset();
        ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 15000));
    }
}

TEST_F(GnomeDesktop, WithoutTheGrantOrWithControlOffTheDesktopAsks) {
    struct Row {
        const char* name;
        bool granted;
        bool unattended;
    };
    const Row rows[] = {{"never allowed", false, true}, {"remote control off", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.reset();
        link.reset();
        granted = row.granted;
        unattended = row.unattended;
        const uint before = portal->dialogs();
        startLink();
        ASSERT_TRUE(startServer());
        auto phone = viewer();
        ASSERT_TRUE(phone);
        EXPECT_FALSE(portal->waitForCalls({"RemoteDesktop.Start"}, 1, 15000).isEmpty()) << "the portal was not asked";
        EXPECT_TRUE(waitUntil([&] { return portal->dialogs() == before + 1; }, 10000));
        portal->reset();
    }
}

}  // namespace
