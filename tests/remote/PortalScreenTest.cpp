// Screen sharing on a Wayland desktop, from the phone to the portal and
// back: the screen server reads a real PipeWire stream that a fake portal
// hands over, sends the phone its frames, and sends the phone's input to the
// portal. The session, its grant and its refusals show on the Remote page.

#include "../wayland/WaylandRig.h"
#include "EmptyStore.h"
#include "TestPhone.h"
#include "PortalScreenServer.h"

#include "platform/Defaults.h"
#include "platform/wayland/PortalLink.h"
#include "platform/wayland/PortalSession.h"
#include "remote/RemotePage.h"
#include "remote/RemoteService.h"
#include "remote/http/RemoteServer.h"
#include "remote/screen/ScreenServer.h"
#include "remote/screen/ViewerBadge.h"
#include "ui/Lang.h"

#include <QImage>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QTcpServer>
#include <QTemporaryDir>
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
        node = rig.addSource(sourceName, "BGRx", kMonitor, "ball", &error);
        ASSERT_NE(node, 0u) << error.toStdString();
    }
    void TearDown() override {
        if (page) {
            page->setServerOn(false);
            page.reset();
            pageService.reset();
            pageStore.reset();
        }
        server.reset();
        link.reset();
        resetDefaults();
    }

    // The portal (not run when `run` is false: no portal on the bus), the
    // link and the server.
    bool start(QJsonObject extra = {}, bool run = true) {
        QJsonObject config{{"pipewire_socket", rig.socketPath()}, {"streams", streamsConfig()}};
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
        lo.loadGrant = [this] { return granted; };
        lo.saveGrant = [this](bool g) { granted = g; };
        lo.unattended = [this] { return unattended; };
        link = std::make_unique<PortalLink>(lo);
        server = remotetest::portalScreenServer(*link, code, 5000, badge);
        return server != nullptr;
    }

    // The Remote page over a running remote service on `screen`, with
    // control and screen sharing on.
    RemotePage& remotePage(ScreenBackend screen = ScreenBackend::x11()) {
        pageStore = std::make_unique<EmptyStore>();
        EmptyStore& store = *pageStore;
        RemoteService::Options o;
        o.loopbackOnly = true;
        o.badge = false;
        pageService = std::make_unique<RemoteService>(*store, Defaults::shared(), std::move(screen), o);
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        Defaults::shared().set(Key::RemotePort, probe.serverPort());
        probe.close();
        Defaults::shared().set(Key::RemoteToken, code);
        Defaults::shared().set(Key::RemoteControl, true);
        Defaults::shared().set(Key::RemoteScreen, true);
        page = std::make_unique<RemotePage>(*store, *pageService);
        page->setServerOn(true);
        EXPECT_TRUE(pageService->running());
        return *page;
    }

    // A new stream of the monitor for the next session, as a desktop's
    // compositor makes one per screen cast. The test's GStreamer source
    // cannot stand in for that: once its first reader left, it sometimes
    // never runs a graph cycle for the next one (the next stream connects,
    // negotiates, reaches streaming and receives no buffer at all).
    bool freshSource() {
        rig.removeSource(sourceName);
        // A name of its own: the old node may linger in the registry a moment.
        sourceName = QStringLiteral("monitor-%1").arg(++sources);
        QString error;
        node = rig.addSource(sourceName, "BGRx", kMonitor, "ball", &error);
        if (node == 0) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        portal->configure({{"streams", streamsConfig()}});
        return true;
    }
    QJsonArray streamsConfig() const {
        return {QJsonObject{{"node", int(node)}, {"size", QJsonArray{kMonitor.width(), kMonitor.height()}}}};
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
    QString sourceName = QStringLiteral("monitor");
    int sources = 0;
    quint32 node = 0;
    std::unique_ptr<FakePortal> portal;
    QMap<PortalSession::Grant, QString> stored;  // the settings' restore tokens
    bool granted = false;                        // the settings' "remoteScreenGranted"
    bool unattended = false;                     // screen sharing and remote control both on
    bool badge = false;                          // the viewer badge shows
    std::unique_ptr<PortalLink> link;
    std::unique_ptr<ScreenServer> server;
    std::unique_ptr<RemotePage> page;
    std::unique_ptr<RemoteService> pageService;
    std::unique_ptr<EmptyStore> pageStore;
};

#define START_PORTAL(...)                                                                                  \
    do {                                                                                                   \
        const bool started = start(__VA_ARGS__);                                                           \
        if (portal && !portal->skipReason().isEmpty()) GTEST_SKIP() << portal->skipReason().toStdString(); \
        ASSERT_TRUE(started) << "the screen server did not listen";                                        \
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
    rig.removeSource(sourceName);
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
    struct Call {
        QString method;
        QJsonArray values;  // the call's arguments after the session and options
    };
    struct Row {
        const char* event;
        std::vector<Call> calls;  // every input call the event makes, in order
    };
    const QString motion = "RemoteDesktop.NotifyPointerMotionAbsolute";
    const QString button = "RemoteDesktop.NotifyPointerButton";
    const QString keysym = "RemoteDesktop.NotifyKeyboardKeysym";
    const Row rows[] = {
        {R"({"t":"move","x":0.5,"y":0.25})", {{motion, {int(node), 960, 270}}}},
        {R"({"t":"down","x":0.5,"y":0.25})", {{motion, {int(node), 960, 270}}, {button, {0x110, 1}}}},
        {R"({"t":"up","x":0.5,"y":0.25})", {{motion, {int(node), 960, 270}}, {button, {0x110, 0}}}},
        {R"({"t":"scroll","dy":-0.5})", {{"RemoteDesktop.NotifyPointerAxisDiscrete", {0, 13}}}},
        {R"({"t":"key","k":"escape"})", {{keysym, {0xff1b, 1}}, {keysym, {0xff1b, 0}}}},
        {R"({"t":"text","s":"П"})", {{keysym, {0x6f0, 1}}, {keysym, {0x6f0, 0}}}},
    };
    // The input calls the portal saw since the last reset.
    auto inputCalls = [&] {
        QJsonArray out;
        for (const QJsonValue& c : portal->calls())
            if (c["method"].toString().startsWith("RemoteDesktop.Notify")) out << c;
        return out;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        portal->reset();
        phone->control(QJsonDocument::fromJson(row.event).object());
        // Every call of the row before the next row starts: a late release
        // would otherwise land in the next row's log.
        QJsonArray calls;
        waitUntil(
            [&] {
                calls = inputCalls();
                return calls.size() >= qsizetype(row.calls.size());
            },
            20000);
        ASSERT_EQ(calls.size(), qsizetype(row.calls.size())) << QJsonDocument(portal->calls()).toJson().toStdString();
        for (size_t k = 0; k < row.calls.size(); ++k) {
            SCOPED_TRACE(k);
            const Call& want = row.calls[k];
            EXPECT_EQ(calls[k].toObject()["method"].toString(), want.method);
            const QJsonArray args = calls[k].toObject()["args"].toArray();
            ASSERT_EQ(args.size(), 2 + want.values.size());
            for (int i = 0; i < want.values.size(); ++i)
                EXPECT_EQ(args[2 + i].toDouble(), want.values[i].toDouble()) << i;
        }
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
    ASSERT_TRUE(freshSource());

    auto phone = viewer();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame)) << server->problem().toStdString();
    EXPECT_EQ(portal->dialogs(), 1u) << "the desktop asked again";
    const QJsonArray select = portal->calls({"RemoteDesktop.SelectDevices"});
    ASSERT_EQ(select.size(), 1);
    EXPECT_EQ(select[0]["args"].toArray().last().toObject()["restore_token"].toString(), first);
    EXPECT_NE(stored.value(PortalSession::Grant::remoteDesktop), first) << "the new token replaces the used one";
}

// Sharing taken back at the machine (a switch off, a new pairing code) takes
// the desktop's grant back with it: the next viewer is asked again there, as
// the application wires it (the settings, the remote service, its link).
TEST_F(PortalScreen, TakingSharingBackMeansTheNextViewerIsAskedAgain) {
    START_PORTAL();
    server.reset();
    link.reset();
    PortalLink::Options lo = PortalLink::settingsOptions(Defaults::shared());
    lo.bus = portal->client();
    link = std::make_unique<PortalLink>(lo);
    remotePage(ScreenBackend::throughPortal(*link));
    ScreenServer& screen = pageService->screen();
    ASSERT_TRUE(waitUntil([&] { return screen.running(); }, 15000));
    QString current = code;
    auto watchOnce = [&] {
        remotetest::TestPhone phone(current);
        if (!phone.open(screen.listeningPort())) return false;
        phone.hello({{"name", "Test phone"}});
        phone.keepAlive(true);
        if (!phone.waitFor(ScreenCrypto::Kind::frame)) return false;
        phone.ws.close();
        return waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 30000);
    };
    auto kept = [] { return Defaults::shared().text(Key::RemoteScreenRemoteDesktopToken); };
    ASSERT_TRUE(watchOnce()) << screen.problem().toStdString();
    ASSERT_EQ(portal->dialogs(), 1u);
    ASSERT_FALSE(kept().isEmpty());

    struct Row {
        const char* name;
        Key key;
    };
    const Row rows[] = {
        {"remoteControl off and on", Key::RemoteControl},
        {"remoteScreen off and on", Key::RemoteScreen},
        {"a new pairing code", Key::RemoteToken},
    };
    uint dialogs = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(freshSource());
        portal->reset();
        if (row.key == Key::RemoteToken) {
            current = QStringLiteral("another-pairing-code-0123456789a");
            Defaults::shared().set(Key::RemoteToken, current);
        } else {
            Defaults::shared().set(row.key, false);
            // Without remote control the screen socket closes; without screen
            // sharing it stays for the phone page's API requests.
            if (row.key == Key::RemoteControl) {
                ASSERT_TRUE(waitUntil([&] { return !screen.running(); }, 15000)) << "sharing did not stop";
            }
            Defaults::shared().set(row.key, true);
        }
        EXPECT_TRUE(kept().isEmpty()) << "the grant was kept";
        ASSERT_TRUE(waitUntil([&] { return screen.running(); }, 15000));
        ASSERT_TRUE(watchOnce()) << screen.problem().toStdString();
        EXPECT_EQ(portal->dialogs(), ++dialogs) << "the next viewer was not asked at the machine";
        const QJsonArray select = portal->calls({"RemoteDesktop.SelectDevices"});
        ASSERT_EQ(select.size(), 1);
        EXPECT_FALSE(select[0]["args"].toArray().last().toObject().contains("restore_token"));
        EXPECT_FALSE(kept().isEmpty()) << "the new grant was not kept";
    }
}

// Taken back while the desktop's dialog, asked for from the page, is still
// open: the dialog goes, and nothing is kept.
TEST_F(PortalScreen, TakingSharingBackWithdrawsADialogNobodyAnswered) {
    START_PORTAL({{"delays", QJsonObject{{"Start", 60000}}}});
    link->request();
    ASSERT_EQ(portal->waitForCalls({"RemoteDesktop.Start"}, 1).size(), 1);
    link->revoke();
    QStringList methods;
    for (const QJsonValue& c : portal->waitForCalls({"Request.Close", "Session.Close"}, 2))
        methods << c["method"].toString();
    methods.sort();
    EXPECT_EQ(methods.join(", ").toStdString(), "Request.Close, Session.Close");
    EXPECT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 10000));
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_FALSE(granted);
    EXPECT_FALSE(link->access().granted);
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
        // The deadline only bounds a link that never lets go; a loaded machine takes its time.
        return waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 30000);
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
        ASSERT_TRUE(freshSource());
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

    // Turned off as in the settings file: the phone's socket ends with a
    // close frame that says so, not cut (1006).
    server->apply(false, code, 0);
    ASSERT_TRUE(phone->waitClosed());
    EXPECT_EQ(phone->closeCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(phone->closeReason, "Screen sharing was turned off.");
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

// A desktop whose stream does not say where the pointer is (metadata offered
// but never sent, as by the test's source, or only the hidden mode offered)
// still shows the phone a pointer: where the phone's last move put it. One
// that draws the pointer into its frames needs no cursor messages.
TEST_F(PortalScreen, ThePhoneSeesAPointerWhereTheStreamCarriesNone) {
    struct Row {
        const char* name;
        int cursorModes;  // hidden 1, embedded 2, metadata 4
        bool messages;
    };
    const Row rows[] = {
        {"metadata offered, none sent", 7, true},
        {"only the hidden mode", 1, true},
        {"drawn into the frames", 3, false},
    };
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.reset();
        link.reset();
        START_PORTAL({{"cursor_modes", row.cursorModes}});
        if (!first) { ASSERT_TRUE(freshSource()); }
        first = false;
        auto phone = viewer();
        ASSERT_TRUE(phone);
        ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame)) << server->problem().toStdString();
        phone->control({{"t", "move"}, {"x", 0.25}, {"y", 0.5}});
        ASSERT_FALSE(portal->waitForCalls({"RemoteDesktop.NotifyPointerMotionAbsolute"}, 1).isEmpty());
        if (row.messages) {
            ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::cursor));
            const QJsonObject at =
                QJsonDocument::fromJson(phone->of(ScreenCrypto::Kind::cursor).back().payload).object();
            EXPECT_DOUBLE_EQ(at["x"].toDouble(), 0.25);
            EXPECT_DOUBLE_EQ(at["y"].toDouble(), 0.5);
        } else {
            // Frames and pointer checks go on meanwhile.
            const size_t frames = phone->of(ScreenCrypto::Kind::frame).size();
            ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame, frames + 5));
            EXPECT_TRUE(phone->of(ScreenCrypto::Kind::cursor).empty());
        }
        phone.reset();
        ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 15000));
    }
}

// The remote category's warnings (quiet by default) while it lives.
class RemoteWarnings {
public:
    RemoteWarnings() {
        QLoggingCategory::setFilterRules("vorla.remote.warning=true");
        lines().clear();
        m_previous = qInstallMessageHandler(&RemoteWarnings::collect);
    }
    ~RemoteWarnings() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList warnings() const {
        QMutexLocker g(&lock());
        return lines();
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtWarningMsg || !context.category || QByteArray(context.category) != "vorla.remote") return;
        QMutexLocker g(&lock());
        lines() << text;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static QMutex& lock() {
        static QMutex m;
        return m;
    }
    QtMessageHandler m_previous;
};

// Every way sharing can fail to start or end, as the page and the phone
// hear it: the problem text (in English and Malay), a warning in the log
// for a fault (not for the person's own choice), and the phone's socket
// closed with a close frame that says why, as when the desktop ends sharing.
TEST_F(PortalScreen, EachFailureSaysWhatHappenedAndThePhoneIsTold) {
    struct Row {
        const char* name;
        QJsonObject config;  // the portal's answers
        bool run;            // a portal on the bus
        bool endedLater;     // sharing starts, then the desktop ends it
        const char* english;
        const char* malay;
        bool warned;
        bool forgets;  // the grants given before are forgotten
        // The desktop ends the session while Start waits, and never answers.
        bool closedUnanswered = false;
    };
    const char* endedFirst =
        "Could not capture the screen: the desktop ended the session before sharing started (Start).";
    const char* endedFirstMalay =
        "Tak dapat tangkap skrin: desktop menamatkan sesi sebelum perkongsian bermula (Start).";
    const char* cancelled = "Screen sharing was not allowed: the request was cancelled in the desktop's dialog.";
    const char* cancelledMalay = "Perkongsian skrin tak dibenarkan: permintaan dibatalkan dalam dialog desktop.";
    const Row rows[] = {
        {"cancelled in the dialog (1)",
         {{"responses", QJsonObject{{"Start", 1}}}},
         true,
         false,
         cancelled,
         cancelledMalay,
         false,
         true},
        // GNOME's backend closes the session first, then answers 1.
        {"cancelled in the dialog of a desktop that closes the session first",
         {{"responses", QJsonObject{{"Start", 1}}}, {"close_first", QJsonArray{"Start"}}},
         true,
         false,
         cancelled,
         cancelledMalay,
         false,
         true},
        {"failed in the portal (2)",
         {{"responses", QJsonObject{{"Start", 2}}}},
         true,
         false,
         "Could not capture the screen: the desktop could not start screen sharing (Start failed).",
         "Tak dapat tangkap skrin: desktop tak dapat mulakan perkongsian skrin (Start gagal).",
         true,
         true},
        // The portal frontend closes the session first when its backend
        // (wlroots') fails, then answers 2: the grant goes as in the other order.
        {"failed in the portal, which closes the session before its answer",
         {{"responses", QJsonObject{{"Start", 2}}}, {"close_first", QJsonArray{"Start"}}},
         true,
         false,
         endedFirst,
         endedFirstMalay,
         true,
         true},
        {"the session closed by the desktop with no answer at all",
         {{"delays", QJsonObject{{"Start", 600000}}}},
         true,
         false,
         endedFirst,
         endedFirstMalay,
         true,
         true,
         true},
        {"no portal on the bus",
         {},
         false,
         false,
         "Could not capture the screen: this Wayland desktop offers no screen-sharing portal (xdg-desktop-portal).",
         "Tak dapat tangkap skrin: desktop Wayland ini tiada portal perkongsian skrin (xdg-desktop-portal).",
         true,
         false},
        {"closed by the desktop",
         {},
         true,
         true,
         "The screen capture stopped: the desktop ended screen sharing.",
         "Tangkapan skrin berhenti: desktop menamatkan perkongsian skrin.",
         false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.reset();
        link.reset();
        // A grant given earlier, which a portal that knows nothing of it asks about again.
        stored = {{PortalSession::Grant::remoteDesktop, QStringLiteral("unknown-to-the-portal")}};
        granted = true;
        RemoteWarnings log;
        START_PORTAL(row.config, row.run);
        auto phone = viewer();
        ASSERT_TRUE(phone);
        if (row.endedLater) {
            ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame)) << server->problem().toStdString();
            EXPECT_EQ(portal->closeSessions(), 1u);
        }
        if (row.closedUnanswered) {
            ASSERT_EQ(portal->waitForCalls({"RemoteDesktop.Start"}, 1).size(), 1);
            EXPECT_EQ(portal->closeSessions(), 1u);
        }
        const QString english = QString::fromUtf8(row.english);
        EXPECT_TRUE(waitUntil([&] { return server->problem() == english; }, 10000)) << server->problem().toStdString();
        ASSERT_TRUE(phone->waitClosed(10000)) << "the phone was left waiting";
        EXPECT_NE(phone->closeCode, QWebSocketProtocol::CloseCodeAbnormalDisconnection) << "cut without a close frame";
        EXPECT_EQ(phone->closeReason, english);
        if (!row.endedLater) {
            EXPECT_TRUE(phone->of(ScreenCrypto::Kind::frame).empty());
            EXPECT_FALSE(link->access().granted);
            EXPECT_EQ(stored.isEmpty(), row.forgets);
            EXPECT_EQ(granted, !row.forgets);
        }
        const QStringList warnings = log.warnings();
        EXPECT_EQ(!warnings.filter(english).isEmpty(), row.warned) << warnings.join("\n").toStdString();

        Lang::shared().setCode(QStringLiteral("ms"));
        EXPECT_EQ(Lang::translate(english), QString::fromUtf8(row.malay));
        Lang::shared().setCode(QStringLiteral("en"));
    }
}

// After the grant on GNOME 43, a viewer goes through GNOME's own remote
// desktop with nobody at the machine. When that fails (a stalled shell
// answers nothing), the portal's dialog would wait on a screen nobody
// watches: the phone is told at once instead, nobody is asked, and the grant
// stays for the next try.
TEST_F(PortalScreen, GnomesOwnWayFailingAsksNobodyAndTheViewerMayTryAgain) {
    const QString error = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
    START_PORTAL(QJsonObject{{"rd_version", 1}, {"mutter_error", error}});
    granted = true;
    unattended = true;
    RemoteWarnings log;
    auto phone = viewer();
    ASSERT_TRUE(phone);
    const QString text = QStringLiteral("Could not capture the screen: ") + PortalLink::gnomeFailedText();
    ASSERT_TRUE(phone->waitClosed(10000)) << "the phone was left waiting: " << server->problem().toStdString();
    EXPECT_EQ(phone->closeReason.toStdString(), text.toStdString());
    EXPECT_EQ(server->problem().toStdString(), text.toStdString());
    EXPECT_EQ(portal->calls({"Mutter.CreateSession"}).size(), 1);
    EXPECT_TRUE(portal->calls({"RemoteDesktop.CreateSession", "ScreenCast.CreateSession"}).isEmpty())
        << "the portal was asked, and would show its dialog to nobody";
    EXPECT_TRUE(granted) << "the grant was forgotten";
    EXPECT_FALSE(log.warnings().filter(error).isEmpty()) << "the log says why";

    Lang::shared().setCode(QStringLiteral("ms"));
    EXPECT_EQ(Lang::translate(text).toStdString(),
              "Tak dapat tangkap skrin: Perkongsian skrin GNOME sendiri tak bermula. Sambung semula untuk cuba "
              "sekali lagi.");
    Lang::shared().setCode(QStringLiteral("en"));
}

// While the desktop's dialog waits for the person at the computer, the phone
// hears so in its info ("waiting"), and the badge that says the screen is
// viewed shows only from the first frame, once something is shared.
TEST_F(PortalScreen, WhileTheDialogWaitsThePhoneIsToldAndTheBadgeWaitsForTheFirstFrame) {
    badge = true;
    START_PORTAL(QJsonObject{{"delays", QJsonObject{{"Start", 3000}}}});
    auto badgeShown = [] { return ViewerBadge::shared().window() && ViewerBadge::shared().window()->isVisible(); };
    ASSERT_FALSE(badgeShown());
    auto infos = [](const remotetest::TestPhone& p) {
        std::vector<QJsonObject> out;
        for (const ScreenCrypto::Opened& o : p.of(ScreenCrypto::Kind::info))
            out.push_back(QJsonDocument::fromJson(o.payload).object());
        return out;
    };
    auto phone = viewer();
    ASSERT_TRUE(phone);
    EXPECT_FALSE(infos(*phone).front().value("waiting").toBool()) << "nothing was asked yet at hello";
    ASSERT_TRUE(waitUntil([&] { return infos(*phone).back().value("waiting").toBool(); }, 15000))
        << "the phone never heard that the dialog waits";
    EXPECT_EQ(server->problem(), PortalLink::askingText());
    EXPECT_TRUE(phone->of(ScreenCrypto::Kind::frame).empty());
    EXPECT_FALSE(badgeShown()) << "the badge shows while nothing is shared";

    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame, 1, 30000)) << server->problem().toStdString();
    EXPECT_TRUE(waitUntil(badgeShown, 5000)) << "no badge once the screen is shared";
    EXPECT_TRUE(waitUntil([&] { return !infos(*phone).back().value("waiting").toBool(); }, 5000));
    EXPECT_TRUE(server->problem().isEmpty()) << server->problem().toStdString();
    server.reset();
    EXPECT_FALSE(badgeShown()) << "the badge stayed after the server went";

    Lang::shared().setCode(QStringLiteral("ms"));
    EXPECT_EQ(Lang::translate(PortalLink::askingText()).toStdString(),
              "Menunggu orang di komputer membenarkan perkongsian skrin.");
    Lang::shared().setCode(QStringLiteral("en"));
}

// The Remote page's rows under Wayland: "Allow" asks the desktop.
TEST_F(PortalScreen, AllowAsksTheDesktopAndACancelledRequestLeavesTheRowsRefused) {
    START_PORTAL({{"responses", QJsonObject{{"Start", 1}}}});
    // The portal reaches the page through the service's screen backend.
    RemotePage& page = remotePage(ScreenBackend::throughPortal(*link));
    page.setScreenStatus([] { return RemotePage::ScreenStatus{}; });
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
}

// A viewer's session cancelled in the dialog leaves its text with the screen
// server; "Allow" on the page then granted: the text goes.
TEST_F(PortalScreen, AGrantClearsTheTextOfTheCancelBeforeIt) {
    START_PORTAL({{"responses", QJsonObject{{"Start", 1}}}});
    RemotePage& page = remotePage();
    ScreenServer* s = server.get();
    auto status = [s] { return RemotePage::ScreenStatus{s->viewerName(), s->problem()}; };
    auto forget = [s] { s->forgetCaptureProblem(); };
    page.setScreenStatus(status, forget);
    QObject::connect(s, &ScreenServer::changed, &page, [&] { page.setScreenStatus(status, forget); });
    page.usePortal(link.get());

    auto phone = viewer();
    ASSERT_TRUE(phone);
    const QString cancelled = problemOf(PortalSession::Outcome::cancelled);
    ASSERT_TRUE(waitUntil([&] { return page.screenProblemShown() == cancelled; }, 10000))
        << page.screenProblemShown().toStdString();
    ASSERT_TRUE(phone->waitClosed());

    portal->configure({{"responses", QJsonObject{}}});
    page.allowPermissions();
    ASSERT_TRUE(waitUntil([&] { return !page.permissionButtonsShown(); }, 10000)) << "the grant did not show";
    EXPECT_TRUE(waitUntil([&] { return page.screenProblemShown().isEmpty(); }, 5000))
        << "still shown: " << page.screenProblemShown().toStdString();
    EXPECT_EQ(server->problem(), "");
}

// What the link keeps in the settings, and when it may let a viewer in with
// nobody at the machine.
TEST(PortalGrants, AnOldSingleGrantIsOfferedUntilAnInterfaceKeepsItsOwn) {
    using G = PortalSession::Grant;
    QTemporaryDir dir;
    Defaults settings(dir.path() + QStringLiteral("/settings.json"));
    settings.set(Key::RemoteScreenRestoreToken, QStringLiteral("kept-before"));
    const PortalLink::Options o = PortalLink::settingsOptions(settings);
    EXPECT_EQ(o.loadToken(G::remoteDesktop), "kept-before");
    EXPECT_EQ(o.loadToken(G::screenCast), "kept-before");

    o.saveToken(G::remoteDesktop, QStringLiteral("remote-1"));
    EXPECT_EQ(o.loadToken(G::remoteDesktop), "remote-1");
    EXPECT_EQ(o.loadToken(G::screenCast), "") << "the old grant stayed after a new one was kept";
    EXPECT_EQ(settings.text(Key::RemoteScreenRestoreToken), "");
    o.saveToken(G::screenCast, QStringLiteral("cast-1"));
    EXPECT_EQ(o.loadToken(G::remoteDesktop), "remote-1");
    EXPECT_EQ(o.loadToken(G::screenCast), "cast-1");

    EXPECT_FALSE(o.loadGrant());
    o.saveGrant(true);
    EXPECT_TRUE(o.loadGrant());
    EXPECT_TRUE(Defaults(dir.path() + QStringLiteral("/settings.json")).flag(Key::RemoteScreenGranted))
        << "kept in the file it was handed";
}

TEST(PortalGrants, NobodyAtTheMachineOnlyWhileSharingAndControlAreOn) {
    const struct {
        bool screen, control, unattended;
    } rows[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "screen " << row.screen << ", control " << row.control);
        QTemporaryDir dir;
        Defaults settings(dir.path() + QStringLiteral("/settings.json"));
        settings.set(Key::RemoteScreen, row.screen);
        settings.set(Key::RemoteControl, row.control);
        EXPECT_EQ(PortalLink::settingsOptions(settings).unattended(), row.unattended);
    }
}

}  // namespace
