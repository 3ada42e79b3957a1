// Screen sharing on a real GNOME Shell (headless, one 1600 x 900 virtual
// monitor), whose portal cannot keep a grant (RemoteDesktop version 1, as
// GNOME 43's): the person allows sharing once in the desktop's dialog, and
// every later viewer reaches the screen with nobody at the machine, through
// GNOME's own remote-desktop interfaces, and its clicks and text reach a
// window. The tray items show through the AppIndicator extension. The dialog is the
// fake portal's (nobody could answer a real one here); the shell, its
// screen cast and its PipeWire stream are GNOME's own.

#include "../wayland/GnomeSession.h"
#include "EmptyStore.h"
#include "TestPhone.h"
#include "PortalScreenServer.h"

#include "platform/StatusNotifierItem.h"
#include "platform/wayland/MutterSession.h"
#include "platform/wayland/PortalLink.h"
#include "remote/screen/ScreenServer.h"

#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
            {"streams",
             QJsonArray{QJsonObject{{"node", 1}, {"size", QJsonArray{kMonitor.width(), kMonitor.height()}}}}}});
        if (!portal->skipReason().isEmpty()) GTEST_SKIP() << portal->skipReason().toStdString();
        if (!wayland_test::hasDbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed (see scripts/deps.sh)";
        logind = std::make_unique<LogindMock>(*portal);
        ASSERT_TRUE(logind->ok) << "python3-dbusmock's logind did not start";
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
        // The session's settings, as its own programs read them.
        lo.desktopSetting = [this](const QString& schema, const QString& key) {
            QProcess p;
            p.setProcessEnvironment(gnome->clientEnv());
            p.start("gsettings", {"get", schema, key});
            if (!p.waitForFinished(10000)) p.kill();
            p.waitForFinished(1000);
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        link = std::make_unique<PortalLink>(lo);
    }

    bool startServer() {
        server = remotetest::portalScreenServer(*link, code, 10000);
        return server != nullptr;
    }

    // The items GNOME's watcher holds, as "<bus name><object path>".
    QStringList watcherItems() {
        QDBusMessage msg =
            QDBusMessage::createMethodCall(StatusNotifierItem::watcherService, StatusNotifierItem::watcherPath,
                                           "org.freedesktop.DBus.Properties", "Get");
        msg << QString::fromLatin1(StatusNotifierItem::watcherService)
            << QStringLiteral("RegisteredStatusNotifierItems");
        QDBusPendingCall pending = portal->client().asyncCall(msg, 10000);
        waitUntil([&] { return pending.isFinished(); }, 11000);
        return qvariant_cast<QDBusVariant>(pending.reply().arguments().value(0)).variant().toStringList();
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

    // The phone clicks the window and types into its entry, with nobody at
    // the machine: GNOME's own session carries both. Each is sent once, as a
    // person does it: GNOME's new devices drop the first events they get,
    // and the phone's first tap and first characters must arrive all the same.
    void phoneInputReachesTheWindow(remotetest::TestPhone& phone) {
        phone.control({{"t", "down"}, {"x", 0.5}, {"y", 0.75}});
        phone.control({{"t", "up"}, {"x", 0.5}, {"y", 0.75}});
        ASSERT_TRUE(windowSays([&](const QByteArray& line) { return line.startsWith("press "); }, 20000))
            << "the phone's first tap did not reach the window; shell log: " << gnome->log().right(1500).toStdString();
        // The entry keeps the keyboard (the click went to the window's
        // background). GNOME types keysyms of the active layout, German here:
        // capitals and "!" on the Shift level, letters of the layout beyond
        // ASCII. Each key passes the shell's input method, which the shell
        // starts where IBus is installed (as Debian's GNOME has it).
        const QString text = QStringLiteral("Vorla Typed ÜBER! grüße 7");
        phone.control({{"t", "text"}, {"s", text}});
        EXPECT_TRUE(windowSays([&](const QByteArray& l) { return l == "text " + text.toUtf8(); }, 20000))
            << "the typed text did not arrive whole; the window said: " << windowSaid.join(" | ").toStdString()
            << "; shell log: " << gnome->log().right(1500).toStdString();
        // GNOME sends the pointer as metadata beside the picture, in whole
        // pixels. Where a stream says nothing, the server sends where the
        // phone put the pointer: half a pixel off the pixel grid here.
        const double y = 540.5 / kMonitor.height();
        phone.control({{"t", "move"}, {"x", 0.3}, {"y", y}});
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const auto& m : phone.of(ScreenCrypto::Kind::cursor)) {
                    const double py = QJsonDocument::fromJson(m.payload).object()["y"].toDouble() * kMonitor.height();
                    if (std::abs(py - std::round(py)) < 1e-6 && std::abs(py - 540.5) <= 1) return true;
                }
                return false;
            },
            20000))
            << "no cursor message from GNOME's metadata";
    }
    // Whether the window says a line that `match`es within `ms`. The event
    // loop runs meanwhile: the phone's messages leave only through it.
    bool windowSays(const std::function<bool(const QByteArray&)>& match, int ms) {
        return waitUntil(
            [&] {
                return window->waitForLineWhere(
                    [&](const QByteArray& l) {
                        windowSaid << QString::fromUtf8(l);
                        return match(l);
                    },
                    10);
            },
            ms);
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
    QStringList windowSaid;  // its lines, keys and focus changes among them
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
        ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame, 1, 60000)) << server->problem().toStdString();
        const QImage frame = QImage::fromData(phone->of(ScreenCrypto::Kind::frame).back().payload, "JPG");
        // The monitor's picture, at the size rule's scale.
        EXPECT_EQ(link->state().size, kMonitor);
        EXPECT_EQ(frame.width() * kMonitor.height() / kMonitor.width(), frame.height()) << frame.width();
        EXPECT_EQ(portal->dialogs(), 1u) << "the desktop asked again";
        EXPECT_TRUE(portal->calls({"RemoteDesktop.CreateSession", "ScreenCast.CreateSession"}).isEmpty())
            << "the portal was used";
        if (n == 2) { ASSERT_NO_FATAL_FAILURE(phoneInputReachesTheWindow(*phone)); }
        phone.reset();
        ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 15000));
    }
}

// White pixels in the right half of the top bar, where GNOME puts tray
// items (not the clock; the orange sharing indicator is not white).
int brightInTheBar(const QImage& frame) {
    const QImage f = frame.convertToFormat(QImage::Format_RGB32);
    const int barHeight = f.height() * 28 / 900;
    int n = 0;
    for (int y = 0; y < barHeight; ++y)
        for (int x = f.width() / 2 + f.width() / 16; x < f.width(); ++x)
            if (const QRgb p = f.pixel(x, y); std::min({qRed(p), qGreen(p), qBlue(p)}) > 200) ++n;
    return n;
}

// Vorla's items reach GNOME's panel through the AppIndicator extension: the
// extension's watcher takes them and their icons show in the bar (read from
// the desktop's own frames).
TEST_F(GnomeDesktop, TheTrayItemsShowInThePanel) {
    granted = true;  // straight to GNOME's own screen cast, no dialog
    startLink();
    ASSERT_TRUE(startServer());
    auto phone = viewer();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame, 1, 60000)) << server->problem().toStdString();
    auto latest = [&] { return QImage::fromData(phone->of(ScreenCrypto::Kind::frame).back().payload, "JPG"); };
    const int before = brightInTheBar(latest());

    QImage glyph(22, 22, QImage::Format_ARGB32);
    glyph.fill(Qt::white);
    std::vector<std::unique_ptr<StatusNotifierItem>> items;
    for (const char* id : {"vorla-cpu", "vorla-overview"}) {
        auto item = std::make_unique<StatusNotifierItem>(
            QString::fromLatin1(id), QDBusConnection::connectToBus(portal->address(), QString::fromLatin1(id)));
        item->setTitle(QStringLiteral("Vorla"));
        item->setIcon({glyph.scaled(16, 16), glyph});
        items.push_back(std::move(item));
    }
    // The watcher's answer is the event; the bound only ends a wait for an
    // answer that never comes (a shell still starting on a loaded machine
    // takes its time).
    for (const auto& item : items)
        EXPECT_TRUE(waitUntil([&] { return item->isRegistered(); }, 240000))
            << item->id().toStdString() << " was not taken; shell log: " << gnome->log().right(1500).toStdString();
    const QStringList listed = watcherItems();
    for (const auto& item : items)
        EXPECT_TRUE(listed.filter(item->serviceName()).size() == 1) << listed.join(" ").toStdString();
    // Two 22-pixel squares, less what the panel's scaling and JPEG take.
    // Should the bar not show them, the message tells whether the picture
    // stopped coming (the last frame's age) or came without the icons.
    auto lastFrameAge = [&] {
        for (size_t i = phone->received.size(); i-- > 0;)
            if (phone->received[i].kind == ScreenCrypto::Kind::frame)
                return phone->clock.elapsed() - phone->receivedAt[i];
        return qint64(-1);
    };
    const bool shown = waitUntil([&] { return brightInTheBar(latest()) >= before + 300; }, 240000);
    EXPECT_TRUE(shown) << "the bar shows no items: " << before << " -> " << brightInTheBar(latest()) << " in frame "
                       << phone->of(ScreenCrypto::Kind::frame).size() << ", which is " << lastFrameAge()
                       << " ms old; the watcher has " << watcherItems().join(" ").toStdString()
                       << "; shell log: " << gnome->log().right(6000).toStdString();
}

TEST_F(GnomeDesktop, WithoutTheGrantOrWithControlOffTheDesktopAsks) {
    struct Row {
        const char* name;
        bool granted;
        bool unattended;
        bool takenBack;  // a switch went off (and on again) or a new pairing code came since the grant
    };
    const Row rows[] = {{"never allowed", false, true, false},
                        {"remote control off", true, false, false},
                        {"sharing taken back since the grant", true, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.reset();
        link.reset();
        granted = row.granted;
        unattended = row.unattended;
        const uint before = portal->dialogs();
        startLink();
        if (row.takenBack) link->revoke();
        ASSERT_TRUE(startServer());
        auto phone = viewer();
        ASSERT_TRUE(phone);
        EXPECT_FALSE(portal->waitForCalls({"RemoteDesktop.Start"}, 1, 15000).isEmpty()) << "the portal was not asked";
        EXPECT_TRUE(waitUntil([&] { return portal->dialogs() == before + 1; }, 10000));
        portal->reset();
    }
}

}  // namespace
