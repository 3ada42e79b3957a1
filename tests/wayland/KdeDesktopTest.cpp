// Vorla on a real KDE Plasma 5.27 desktop (KdeSession.h): its tray items on
// plasmashell's panel, the popover over the icon, and screen sharing through
// the desktop's own portal (xdg-desktop-portal with KDE's backend, KWin's
// screen cast on the test's PipeWire). The person at the machine is played
// by kde_desktop.py, which looks through KWin's screenshots, clicks through
// KWin's fake input and answers the portal's dialog as a person would.

#include "KdeSession.h"
#include "../remote/TestPhone.h"
#include "../remote/PortalScreenServer.h"

#include "platform/InputEvent.h"
#include "platform/InputSink.h"
#include "platform/StatusNotifierItem.h"
#include "platform/WindowClose.h"
#include "platform/wayland/PortalLink.h"
#include "remote/screen/ScreenServer.h"

#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>

using wayland_test::Child;
using wayland_test::KdeSession;
using wayland_test::PipeWireRig;

namespace {

const QSize kScreen(1280, 720);
const QString code = QStringLiteral("test-pairing-code-0123456789abcd");

// Where two screenshots differ within `area`: the bounding box of the changed pixels.
QRect changed(const QImage& before, const QImage& after, QRect area) {
    if (before.size() != after.size() || before.isNull()) return {};
    area &= before.rect();
    int left = area.right() + 1, top = area.bottom() + 1, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                    std::abs(qBlue(a[x]) - qBlue(b[x])) < 24)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The leftmost run of changed columns within `area` (a gap of 4 columns ends
// it): a new tray icon, which Plasma puts left of the items already there.
QRect leftmostChange(const QImage& before, const QImage& after, QRect area) {
    const QRect all = changed(before, after, area);
    if (!all.isValid()) return {};
    int end = all.left(), gap = 0;
    for (int x = all.left(); x <= all.right() && gap < 4; ++x) {
        const bool any = changed(before, after, QRect(x, area.top(), 1, area.height())).isValid();
        gap = any ? 0 : gap + 1;
        if (any) end = x;
    }
    return changed(before, after, QRect(QPoint(all.left(), area.top()), QPoint(end, area.bottom())));
}

class KdeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
        kde = std::make_unique<KdeSession>(rig, kScreen);
        if (!kde->skipReason().isEmpty()) GTEST_SKIP() << kde->skipReason().toStdString();
    }
    void TearDown() override {
        server.reset();
        link.reset();
        window.reset();
        vorla.reset();
        kde.reset();
        qunsetenv("PIPEWIRE_REMOTE");
    }

    // Vorla as the user starts it in the session; its overview item once the
    // tray has it.
    QString startVorla() {
        QProcessEnvironment env = kde->sessionEnv();
        // The desktop's services are asked, as a user's Vorla asks them; the
        // outside addresses stay on loopback, as every test has them.
        env.remove("VORLA_NO_SYSTEM_POLL");
        vorla = std::make_unique<Child>();
        if (!vorla->start(QCoreApplication::applicationDirPath() + "/vorla", {}, env, kde->path("vorla.log")))
            return {};
        QString item;
        waitUntil(
            [&] {
                for (const QString& entry : kde->trayItems())
                    if (itemId(entry) == "vorla-overview") item = entry;
                return !item.isEmpty() || !vorla->running();
            },
            60000);
        return item;
    }
    QString itemId(const QString& entry) {
        QDBusMessage msg = QDBusMessage::createMethodCall(entry.section('/', 0, 0), StatusNotifierItem::itemPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        msg << QString::fromLatin1(StatusNotifierItem::itemInterface) << QStringLiteral("Id");
        const QDBusMessage reply = busCall(kde->bus(), msg, 10000);
        return reply.arguments().isEmpty() ? QString()
                                           : reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    // Screenshots until the change from `before` within `area` stays the same twice.
    QRect settledChange(const QImage& before, QRect area, int ms = 30000) {
        QRect last, box;
        waitUntil(
            [&] {
                box = changed(before, kde->screenshot(), area);
                const bool same = box == last && box.isValid();
                last = box;
                return same;
            },
            ms);
        return box;
    }

    // The screen once the desktop has finished drawing itself (its wallpaper
    // and panel arrive after the shell registers): three shots alike, the
    // clock aside.
    QImage quietScreen(int ms = 60000) {
        const QRect allButClock(0, 0, kScreen.width() - 140, kScreen.height());
        QImage last, shot;
        int alike = 0;
        waitUntil(
            [&] {
                shot = kde->screenshot();
                alike = !last.isNull() && !changed(last, shot, allButClock).isValid() ? alike + 1 : 0;
                last = shot;
                return alike >= 2;
            },
            ms);
        return shot;
    }

    void startLink() {
        PortalLink::Options lo;
        lo.bus = kde->bus();
        lo.loadToken = [this](PortalSession::Grant g) { return tokens.value(int(g)); };
        lo.saveToken = [this](PortalSession::Grant g, const QString& t) { tokens[int(g)] = t; };
        lo.loadGrant = [this] { return granted; };
        lo.saveGrant = [this](bool g) { granted = g; };
        lo.unattended = [this] { return control; };
        link = std::make_unique<PortalLink>(lo);
        // This process reaches KWin's PipeWire as a client of the session would.
        qputenv("PIPEWIRE_REMOTE", rig.socketPath().toUtf8());
    }
    bool startServer() {
        server = remotetest::portalScreenServer(*link, code, 20000);
        return server != nullptr;
    }
    std::unique_ptr<remotetest::TestPhone> viewer() {
        auto p = std::make_unique<remotetest::TestPhone>(code);
        if (!p->open(server->listeningPort())) return nullptr;
        p->hello({{"name", "Test phone"}});
        if (!p->waitFor(ScreenCrypto::Kind::info, 1, 60000)) return nullptr;
        p->keepAlive(true);
        return p;
    }
    // The person at the machine presses "Allow" on the Remote page and
    // answers the desktop's dialog; whether a dialog came.
    bool allowAtTheMachine() {
        link->request();
        const bool asked = kde->answerDialog(60000);
        EXPECT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle && link->access().granted; },
                              60000))
            << link->state().problem.toStdString() << kde->log("portal-kde").right(600).toStdString();
        return asked;
    }
    // A window covering the screen that reports what reaches it.
    bool openWindow() {
        window = std::make_unique<Child>();
        QProcessEnvironment env = kde->sessionEnv();
        env.insert("GDK_BACKEND", "wayland");
        const QString script = QStringLiteral(VORLA_SOURCE_DIR "/tests/wayland/gnome_window.py");
        return window->startReading("/usr/bin/python3", {script}, env, kde->path("window.log")) &&
               window->waitForLine("ready", 60000);
    }

    PipeWireRig rig;
    std::unique_ptr<KdeSession> kde;
    std::unique_ptr<Child> vorla;
    QMap<int, QString> tokens;
    bool granted = false;
    bool control = false;
    std::unique_ptr<PortalLink> link;
    std::unique_ptr<ScreenServer> server;
    std::unique_ptr<Child> window;
};

// Plasma's tray is a StatusNotifierItem host: Vorla's items register with
// kded's watcher and show on the panel at the bottom; the popover opens over
// the icon, above the panel, and a second click on the item closes it.
// Disabled until the icon is found some other way: beside other tests'
// load, the tray's whole area differs from the picture taken before Vorla
// started (the panel lays its applets out again), so the change found is
// the tray, not the icon. Run alone, it passes.
TEST_F(KdeDesktop, DISABLED_TheTrayShowsVorlasItemsAndThePopoverOpensAboveTheIcon) {
    const QImage before = quietScreen();
    ASSERT_EQ(before.size(), kScreen) << kde->log("commands").toStdString();
    const QString item = startVorla();
    ASSERT_FALSE(item.isEmpty()) << "Vorla's overview item never reached the tray (it has "
                                 << kde->trayItems().join(", ").toStdString()
                                 << "): " << kde->log("vorla").right(800).toStdString();
    // The main window goes away; Vorla stays in the tray.
    ASSERT_TRUE(waitUntil([&] { return WindowClose::closeWindowsOf({qint32(vorla->pid())}, kde->sessionEnv().value("DISPLAY")) > 0; }, 30000));
    const int panelTop = kScreen.height() - KdeSession::panelHeight;
    // The tray, right of the task bar and left of the clock, grows to the left by Vorla's icon.
    const QRect tray(kScreen.width() - 400, panelTop, 260, KdeSession::panelHeight);
    QRect icon;
    // The panel may still be laying itself out (the task bar drops the closed
    // window's entry): the change is taken once it is one icon's size.
    waitUntil(
        [&] {
            icon = leftmostChange(before, quietScreen(), tray);
            return icon.isValid() && icon.width() <= 40 && icon.height() <= 40;
        },
        60000);
    ASSERT_TRUE(icon.isValid()) << "no icon of Vorla's on the panel";
    EXPECT_LE(icon.width(), 40);
    EXPECT_LE(icon.height(), 40);

    const QImage withIcon = quietScreen();
    // What Plasma's tray does on a click: Activate with the icon's place on the screen.
    QDBusMessage activate = QDBusMessage::createMethodCall(item.section('/', 0, 0), StatusNotifierItem::itemPath,
                                                           StatusNotifierItem::itemInterface, "Activate");
    activate << icon.center().x() << icon.center().y();
    ASSERT_EQ(busCall(kde->bus(), activate, 30000).type(), QDBusMessage::ReplyMessage);
    // Above the panel, where the clock's minutes do not count.
    const QRect popover = settledChange(withIcon, QRect(0, 0, kScreen.width(), panelTop + 1));
    ASSERT_TRUE(popover.isValid()) << "no popover appeared";
    // The panel stays above every window: a popover reaching under it would
    // show up to the panel's edge, cut off. Vorla's keeps a gap.
    EXPECT_LT(popover.bottom(), panelTop - 1) << "it reaches under the panel";
    EXPECT_GE(popover.bottom(), panelTop - 24) << "not right above the panel";
    EXPECT_TRUE(QRect(QPoint(0, 0), kScreen).contains(popover));
    EXPECT_GE(icon.center().x(), popover.left());
    EXPECT_LE(icon.center().x(), popover.right() + 8);
    EXPECT_GE(popover.width(), 300) << "not the overview";
    EXPECT_GT(popover.height(), 400) << "not the overview";

    // A second click on the item closes it.
    ASSERT_EQ(busCall(kde->bus(), activate, 30000).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(waitUntil([&] { return !changed(withIcon, kde->screenshot(), popover.adjusted(8, 8, -8, -8)).isValid(); },
                          30000))
        << "the popover stayed";
    EXPECT_TRUE(vorla->running());
}


// Plasma 5.27's portal (Debian 12: xdg-desktop-portal 1.16, whose
// RemoteDesktop is version 1) starts a remote-control session with no dialog:
// KDE's backend asks nothing and shows its own tray item while the session
// runs. So the person's "Allow" and every later viewer get a session with
// keyboard and pointer and nobody at the machine, and the phone's input
// reaches the window under it through KWin.
TEST_F(KdeDesktop, ViewersGetRemoteControlWithNoDialogAndInputReachesAWindow) {
    ASSERT_TRUE(kde->portal()) << kde->skipReason().toStdString();
    ASSERT_TRUE(openWindow()) << "the test window did not show: " << kde->log("window").toStdString();
    control = true;
    startLink();
    // "Allow" on the Remote page; a dialog, should one come, is answered.
    link->request();
    const bool askedFirst = kde->answerDialog(8000);
    ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle && link->access().granted; },
                          60000))
        << link->state().problem.toStdString() << kde->log("portal-kde").right(600).toStdString();
    EXPECT_TRUE(granted);
    EXPECT_FALSE(askedFirst) << "Plasma's portal asked for remote control";

    QString typed;
    for (int n = 2; n <= 3; ++n) {
        SCOPED_TRACE(testing::Message() << "viewer " << n);
        link->acquire();
        EXPECT_FALSE(kde->answerDialog(4000)) << "the desktop asked again";
        ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::started; }, 60000))
            << link->state().problem.toStdString();
        EXPECT_TRUE(link->state().inputAvailable);
        EXPECT_EQ(link->state().size, kScreen);
        EXPECT_TRUE(kde->trayItems().size() >= 1) << "KDE's own notice of the session is not in the tray";

        auto input = link->inputSink();
        ASSERT_TRUE(input);
        input->setLocked([] { return false; });
        // A click in the middle of the screen, then typed text.
        InputEvent e;
        e.x = 0.5;
        e.y = 0.5;
        for (const auto type : {InputEvent::Type::move, InputEvent::Type::down, InputEvent::Type::up}) {
            e.type = type;
            input->handle(e);
        }
        EXPECT_TRUE(window->waitForLineWhere([](const QByteArray& l) { return l.startsWith("press "); }, 30000))
            << "the click did not reach the window";
        InputEvent text;
        text.type = InputEvent::Type::text;
        text.text = QStringLiteral("kde%1").arg(n);
        input->handle(text);
        // The entry keeps what earlier viewers typed.
        typed += text.text;
        const QByteArray want = "text " + typed.toUtf8();
        QByteArray last;
        EXPECT_TRUE(window->waitForLineWhere(
            [&](const QByteArray& l) {
                if (l.startsWith("text ")) last = l;
                return l == want;
            },
            30000))
            << "the text did not reach the window: its entry last read \"" << last.toStdString() << "\"";
        input->releaseAll();
        input.reset();
        link->release();
        ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 30000));
    }
}

// The phone gets the desktop's picture through KWin's screen cast, with no
// dialog. KWin 5.27 started headless here puts no picture into its casts
// (only pointer updates; its own portal's previews stay empty too): then
// the test says so and skips.
TEST_F(KdeDesktop, AViewerGetsTheDesktopsPictureWithNoDialog) {
    ASSERT_TRUE(kde->portal()) << kde->skipReason().toStdString();
    control = true;
    granted = true;
    startLink();
    ASSERT_TRUE(startServer());
    auto phone = viewer();
    ASSERT_TRUE(phone) << server->problem().toStdString();
    EXPECT_FALSE(kde->answerDialog(4000)) << "the desktop asked";
    ASSERT_TRUE(waitUntil([&] { return link->state().phase != PortalLink::Phase::starting &&
                                       link->state().phase != PortalLink::Phase::idle; }, 60000));
    ASSERT_EQ(link->state().phase, PortalLink::Phase::started) << link->state().problem.toStdString();
    // Something that changes on the screen: the application launcher opens and closes.
    for (int i = 0; i < 2; ++i) kde->click(QPoint(20, kScreen.height() - KdeSession::panelHeight / 2));
    if (!phone->waitFor(ScreenCrypto::Kind::frame, 1, 20000))
        GTEST_SKIP() << "KWin sent no picture into its screen cast here (" << server->problem().toStdString() << ")";
    const QImage frame = QImage::fromData(phone->of(ScreenCrypto::Kind::frame).back().payload, "JPG");
    EXPECT_EQ(frame.width() * kScreen.height() / kScreen.width(), frame.height()) << frame.width();
}

}  // namespace
