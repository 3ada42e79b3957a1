// The remote service: the server, the control it allows, the documents it
// writes after each pass, the settings it follows; and how app/ builds it
// into the window.

#include "FakeMachine.h"
#include "RemoteTestSupport.h"
#include "TestPhone.h"
#include "TestUtil.h"

#include "app/RemoteWiring.h"
#include "app/Wiring.h"
#include "metrics/Store.h"
#include "pages/MainWindow.h"
#include "platform/Defaults.h"
#include "platform/wayland/PortalLink.h"
#include "remote/RemoteService.h"
#include "remote/RemoteSettings.h"
#include "remote/http/RemoteServer.h"
#include "remote/relay/ReplayGuard.h"
#include "remote/screen/ScreenServer.h"
#include "ui/PageHost.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

using Settings::Key;

namespace {
// A still grey picture, grabbed whenever the pipeline asks.
class GreyScreen : public ScreenSource {
public:
    std::optional<Failure> open() override { return std::nullopt; }
    void close() override {}
    QSize size() const override { return {64, 48}; }
    bool changed() override { return true; }
    std::optional<ScreenImage> grab() override {
        ScreenImage img;
        img.bits = reinterpret_cast<const uchar*>(m_pixels.data());
        img.size = size();
        img.stride = 64 * 4;
        img.damage = {QRect(QPoint(0, 0), img.size)};
        return img;
    }
    std::optional<QPointF> cursor() override { return QPointF(0.5, 0.5); }
    void wake() override {}

private:
    std::vector<quint32> m_pixels = std::vector<quint32>(64 * 48, 0xff808080u);
};

// Counts the events that reach it.
class CountingInput : public InputSink {
public:
    explicit CountingInput(std::atomic<int>& events) : m_events(events) {}
    void setLocked(std::function<bool()>) override {}
    void handle(const InputEvent&) override { ++m_events; }
    void releaseAll() override {}

private:
    std::atomic<int>& m_events;
};

// A service on settings of its own, serving on loopback.
class RemoteAccess : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        store = m.store();
        RemoteService::Options o;
        o.loopbackOnly = true;
        o.badge = false;
        service = std::make_unique<RemoteService>(*store, settings, ScreenBackend::x11(), o);
        server = &service->server();
    }
    void TearDown() override {
        service.reset();
        store.reset();
        resetDefaults();
    }
    // "remoteOn" with a free port, served as set.
    void serveOnFreePort() {
        settings.set(Key::RemoteOn, true);
        for (int i = 0; i < 20 && !service->running(); ++i) {
            settings.set(Key::RemotePort, remotetest::freePort());
            service->serveAsSet();
        }
        ASSERT_TRUE(service->running());
    }
    QTemporaryDir dir;
    Defaults settings{dir.path() + "/settings.json"};
    FakeMachine m;
    std::unique_ptr<Store> store;
    std::unique_ptr<RemoteService> service;
    RemoteServer* server = nullptr;
};
}  // namespace

TEST_F(RemoteAccess, ControlFollowsTheServerAndTheSettingAndHoldsOneWatch) {
    QSignalSpy watch(service.get(), &RemoteService::controlWatchChanged);
    service->applyControl();
    EXPECT_FALSE(server->controlAllowed()) << "server not running: no control";
    const QString code = settings.text(Key::RemoteToken);
    EXPECT_EQ(code.size(), 32);
    EXPECT_EQ(server->pairingCode(), code);
    EXPECT_FALSE(service->controlWatching());
    EXPECT_EQ(watch.count(), 0);

    settings.set(Key::RemoteControl, true);
    serveOnFreePort();
    service->applyControl();
    EXPECT_TRUE(server->controlAllowed());
    EXPECT_TRUE(service->controlWatching());
    ASSERT_EQ(watch.count(), 1) << "applying twice holds one watch, not two";
    EXPECT_TRUE(watch.at(0).at(0).toBool());

    settings.set(Key::RemoteOn, false);
    service->serveAsSet();
    EXPECT_FALSE(service->controlWatching());
    ASSERT_EQ(watch.count(), 2);
    EXPECT_FALSE(watch.at(1).at(0).toBool());
    EXPECT_EQ(settings.text(Key::RemoteToken), code) << "the code persists";
    EXPECT_EQ(Defaults::shared().text(Key::RemoteToken), "") << "only the settings handed in are read and written";
}

TEST_F(RemoteAccess, ServingRegistersTheRemoteNeedsAndSaysWhenItStartsAndStops) {
    QSignalSpy running(service.get(), &RemoteService::runningChanged);
    for (int port : {0, 70000}) {
        SCOPED_TRACE(port);
        settings.set(Key::RemoteOn, true);
        settings.set(Key::RemotePort, port);
        service->serveAsSet();
        EXPECT_FALSE(service->running()) << "a port the server cannot use";
        EXPECT_EQ(store->needsOf("remote"), Need());
    }
    EXPECT_EQ(running.count(), 0);
    serveOnFreePort();
    EXPECT_EQ(store->needsOf("remote"), remoteNeed);
    service->serveAsSet();
    ASSERT_EQ(running.count(), 1) << "a server that agrees is left as it is";
    EXPECT_TRUE(running.at(0).at(0).toBool());
    settings.set(Key::RemoteOn, false);
    service->serveAsSet();
    EXPECT_FALSE(service->running());
    EXPECT_EQ(store->needsOf("remote"), Need());
    ASSERT_EQ(running.count(), 2);
    EXPECT_FALSE(running.at(1).at(0).toBool());
}

TEST_F(RemoteAccess, DocumentsReachTheServerOnlyWhileItListens) {
    const Need cheap = remoteNeed & ~Need(Metric::Procs | Metric::NetInfo);
    store->setNeeds(cheap, "remote");
    store->update();
    EXPECT_EQ(server->metricsDocument(), "{}") << "no listener: no document is built";
    ASSERT_TRUE(remotetest::startOnFreePort(*server));
    server->setControlDocument("untouched");
    store->update();
    const QJsonObject doc = QJsonDocument::fromJson(server->metricsDocument().toUtf8()).object();
    EXPECT_EQ(doc.size(), 20);
    EXPECT_EQ(server->controlDocument(), "untouched") << "control document only with remoteControl";
    settings.set(Key::RemoteControl, true);
    store->update();
    EXPECT_NE(server->controlDocument(), "untouched");
    EXPECT_FALSE(QJsonDocument::fromJson(server->controlDocument().toUtf8()).object()["screen"].toBool());
    settings.set(Key::RemoteScreen, true);
    store->update();
    EXPECT_TRUE(QJsonDocument::fromJson(server->controlDocument().toUtf8()).object()["screen"].toBool())
        << "the phone offers screen control as the setting says";
    server->stop();
}

TEST_F(RemoteAccess, ANewCodeForgetsTheNoncesSeenUnderTheOldOne) {
    service->applyControl();
    ReplayGuard::shared().clear();
    ASSERT_TRUE(ReplayGuard::shared().accept("nonce-1"));
    service->applyControl();
    EXPECT_FALSE(ReplayGuard::shared().accept("nonce-1")) << "same code: a repeat stays refused";
    settings.set(Key::RemoteToken, QString(32, u'Z'));
    service->applyControl();
    EXPECT_TRUE(ReplayGuard::shared().accept("nonce-1")) << "new code: the set starts empty";
}

// The settings file edited by hand while Vorla runs: the running server
// follows the code, the control switch and the port.
TEST_F(RemoteAccess, SettingsEditedInTheFileReachTheRunningServer) {
    server->setControlDocument("{\"muted\":false}");

    const QString oldCode(32, u'A'), newCode(32, u'B');
    const int firstPort = remotetest::freePort();
    int secondPort = remotetest::freePort();
    while (secondPort == firstPort) secondPort = remotetest::freePort();
    QJsonObject file{{"remoteOn", true}, {"remotePort", firstPort}, {"remoteToken", oldCode}, {"remoteControl", true}};
    for (auto it = file.begin(); it != file.end(); ++it) settings.set(it.key(), it.value());
    service->serveAsSet();  // as at start-up
    ASSERT_TRUE(server->hasListener());

    // What a request for the control document gets: its status line, or "refused".
    auto ask = [](int port, const QString& code) -> std::string {
        const int fd = remotetest::connectTo(port);
        if (fd < 0) return "refused";
        const QByteArray request = "GET /control.json?t=" + code.toUtf8() + " HTTP/1.1\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        const QByteArray answer = remotetest::readAll(fd, 2000);
        ::close(fd);
        return answer.left(answer.indexOf("\r\n")).toStdString();
    };
    struct Check {
        int port;
        QString code;
        std::string status;
    };
    struct Step {
        const char* edit;
        QJsonObject changes;
        std::vector<Check> checks;
    };
    const Step steps[] = {
        {"before any edit",
         {},
         {{firstPort, oldCode, "HTTP/1.1 200 OK"}, {firstPort, newCode, "HTTP/1.1 403 Forbidden"}}},
        {"a new code",
         {{"remoteToken", newCode}},
         {{firstPort, newCode, "HTTP/1.1 200 OK"}, {firstPort, oldCode, "HTTP/1.1 403 Forbidden"}}},
        {"control off", {{"remoteControl", false}}, {{firstPort, newCode, "HTTP/1.1 403 Forbidden"}}},
        {"control on and another port",
         {{"remoteControl", true}, {"remotePort", secondPort}},
         {{secondPort, newCode, "HTTP/1.1 200 OK"}, {firstPort, newCode, "refused"}}},
        {"the server off", {{"remoteOn", false}}, {{secondPort, newCode, "refused"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.edit);
        for (auto it = step.changes.begin(); it != step.changes.end(); ++it) file.insert(it.key(), it.value());
        if (!step.changes.isEmpty()) {
            // As an editor would: the whole file, written in place.
            QFile f(settings.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(file).toJson());
        }
        auto holds = [&] {
            for (const Check& c : step.checks)
                if (ask(c.port, c.code) != c.status) return false;
            return true;
        };
        waitUntil(holds, 5000);
        for (const Check& c : step.checks)
            EXPECT_EQ(ask(c.port, c.code), c.status)
                << "port " << (c.port == firstPort ? "first" : "second") << ", code " << c.code.left(1).toStdString();
    }
    EXPECT_FALSE(service->running());
    EXPECT_EQ(store->needsOf("remote"), Need());
}

// Screen sharing sees and drives whatever backend the service was built with.
TEST_F(RemoteAccess, ScreenSharingUsesTheBackendItWasHanded) {
    std::atomic<int> screensMade{0}, inputsMade{0}, events{0};
    ScreenBackend fake;
    fake.makeScreen = [&screensMade]() -> std::unique_ptr<ScreenSource> {
        ++screensMade;
        return std::make_unique<GreyScreen>();
    };
    fake.makeInput = [&inputsMade, &events]() -> std::unique_ptr<InputSink> {
        ++inputsMade;
        return std::make_unique<CountingInput>(events);
    };
    RemoteService::Options o;
    o.loopbackOnly = true;
    o.badge = false;
    service = std::make_unique<RemoteService>(*store, settings, fake, o);
    // A code of its own: the nonce guard is shared by the whole process.
    const QString code = QStringLiteral("handed-backend-code-0123456789ab");
    settings.set(Key::RemoteToken, code);
    settings.set(Key::RemoteControl, true);
    settings.set(Key::RemoteScreen, true);
    serveOnFreePort();
    ScreenServer& screen = service->screen();
    ASSERT_TRUE(waitUntil([&] { return screen.running(); }, 15000)) << screen.problem().toStdString();
    EXPECT_EQ(int(screen.listeningPort()), service->server().port() + 1);
    EXPECT_EQ(inputsMade, 1);

    remotetest::TestPhone phone(code);
    ASSERT_TRUE(phone.open(screen.listeningPort()));
    phone.hello({{"name", "Test phone"}});
    phone.keepAlive(true);
    ASSERT_TRUE(phone.waitFor(ScreenCrypto::Kind::frame)) << screen.problem().toStdString();
    EXPECT_EQ(screensMade, 1);
    const QImage frame = QImage::fromData(phone.of(ScreenCrypto::Kind::frame)[0].payload, "JPG");
    ASSERT_FALSE(frame.isNull());
    EXPECT_NEAR(qGray(frame.pixel(frame.width() / 2, frame.height() / 2)), 0x80, 8) << "the backend's grey picture";
    phone.control({{"t", "move"}, {"x", 0.5}, {"y", 0.5}});
    EXPECT_TRUE(waitUntil([&] { return events > 0; }, 15000)) << "the phone's input reaches the backend's sink";

    settings.set(Key::RemoteOn, false);
    service->serveAsSet();
    EXPECT_TRUE(waitUntil([&] { return !screen.running(); }, 15000));
    EXPECT_TRUE(phone.waitClosed());
}

TEST_F(RemoteAccess, ThePortAndTheCodeAsStored) {
    const std::pair<QJsonValue, int> cases[] = {
        {QJsonValue(), 8765},     {QJsonValue(9000), 9000},   {QJsonValue(70000), 70000},
        {QJsonValue(0), 0},       {QJsonValue(-1), -1},       {QJsonValue(1e300), 1000000},
        {QJsonValue(80.5), 8765}, {QJsonValue("9000"), 8765}, {QJsonValue(65535), 65535}};
    for (const auto& [v, port] : cases) {
        SCOPED_TRACE(port);
        settings.remove(Key::RemotePort);
        if (!v.isUndefined()) settings.set(Key::RemotePort, v);
        EXPECT_EQ(RemoteSettings::port(settings), port);
    }
    settings.set(Key::RemoteToken, "");
    const QString made = RemoteSettings::pairingCode(settings);
    EXPECT_EQ(made.size(), 32) << "an empty code is replaced by a new one";
    EXPECT_EQ(settings.text(Key::RemoteToken), made);
    EXPECT_EQ(RemoteSettings::pairingCode(settings), made) << "and kept";
}

// A Wayland session's screen comes through a portal link that app/ makes for
// it: owned where it was told, and keeping its grants in the settings it was
// handed, not in the process's.
TEST_F(RemoteAccess, AWaylandSessionGetsAPortalLinkOnTheSettingsItWasHanded) {
    auto owner = std::make_unique<QObject>();
    const ScreenBackend portal = RemoteWiring::screenBackendFor(DisplayBackend::portal, settings, owner.get());
    EXPECT_EQ(portal.kind, DisplayBackend::portal);
    ASSERT_NE(portal.portal, nullptr);
    EXPECT_EQ(portal.portal->parent(), owner.get());
    EXPECT_TRUE(portal.makeScreen && portal.makeInput);

    const QPointer<PortalLink> link(portal.portal);
    EXPECT_FALSE(link->access().granted);
    Defaults::shared().set(Key::RemoteScreenScreenCastToken, QStringLiteral("elsewhere"));
    EXPECT_FALSE(link->access().granted) << "read the process's settings";
    settings.set(Key::RemoteScreenScreenCastToken, QStringLiteral("kept"));
    EXPECT_TRUE(link->access().granted);
    settings.remove(Key::RemoteScreenScreenCastToken);
    EXPECT_FALSE(link->access().granted);
    settings.set(Key::RemoteScreenGranted, true);
    EXPECT_TRUE(link->access().granted);

    owner.reset();
    EXPECT_TRUE(link.isNull()) << "the link goes with its owner";
}

// The person takes screen sharing back: a switch turned off or a new pairing
// code forgets every grant the desktop gave (its restore tokens, and the
// grant that lets GNOME's own session in with nobody at the machine), as the
// page and the settings file change them. Other changes keep them.
TEST_F(RemoteAccess, TakingSharingBackForgetsTheDesktopsGrants) {
    struct Row {
        const char* name;
        Key key;
        QJsonValue value;
        bool forgets;
    };
    const Row rows[] = {
        {"remoteControl off", Key::RemoteControl, false, true},
        {"remoteScreen off", Key::RemoteScreen, false, true},
        {"a new pairing code", Key::RemoteToken, QString(32, u'N'), true},
        {"remoteControl on again", Key::RemoteControl, true, false},
        {"the same pairing code again", Key::RemoteToken, QString(32, u'C'), false},
        {"remoteRelay off", Key::RemoteRelay, false, false},
        {"remoteOn off", Key::RemoteOn, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service.reset();
        for (Key k : {Key::RemoteControl, Key::RemoteScreen, Key::RemoteRelay, Key::RemoteOn}) settings.set(k, true);
        settings.set(Key::RemoteToken, QString(32, u'C'));
        auto owner = std::make_unique<QObject>();
        const ScreenBackend portal = RemoteWiring::screenBackendFor(DisplayBackend::portal, settings, owner.get());
        RemoteService::Options o;
        o.loopbackOnly = true;
        o.badge = false;
        service = std::make_unique<RemoteService>(*store, settings, portal, o);
        settings.set(Key::RemoteScreenRemoteDesktopToken, QStringLiteral("rd-grant"));
        settings.set(Key::RemoteScreenScreenCastToken, QStringLiteral("sc-grant"));
        settings.set(Key::RemoteScreenRestoreToken, QStringLiteral("old-grant"));
        settings.set(Key::RemoteScreenGranted, true);
        ASSERT_TRUE(portal.portal->access().granted);
        QSignalSpy changed(portal.portal, &PortalLink::changed);

        settings.set(row.key, row.value);
        for (Key k :
             {Key::RemoteScreenRemoteDesktopToken, Key::RemoteScreenScreenCastToken, Key::RemoteScreenRestoreToken})
            EXPECT_EQ(settings.text(k).isEmpty(), row.forgets) << Settings::name(k).toStdString();
        EXPECT_EQ(settings.flag(Key::RemoteScreenGranted), !row.forgets);
        EXPECT_EQ(portal.portal->access().granted, !row.forgets) << "the page's rows";
        if (row.forgets) { EXPECT_GE(changed.count(), 1) << "the page was not told"; }
        service.reset();
    }
}

// What app/ builds: the Remote page over the service, with a subtitle that
// follows the server, and the X server as the screen of an X session.
TEST_F(RemoteAccess, TheWindowGetsTheRemotePageAndASubtitleThatFollowsTheServer) {
    QObject owner;
    const ScreenBackend x11 = RemoteWiring::screenBackendFor(DisplayBackend::x11, settings, &owner);
    EXPECT_EQ(x11.kind, DisplayBackend::x11);
    EXPECT_EQ(x11.portal, nullptr) << "the page probes the X server";
    EXPECT_TRUE(x11.makeScreen && x11.makeInput);

    EXPECT_EQ(MainWindow::subtitle(Page::remote, *store), "Disabled") << "nothing registered";
    Wiring::connectSubsystems(*service);
    // Developer mode would scan this machine's processes while control is allowed.
    QObject::disconnect(service.get(), &RemoteService::controlWatchChanged, nullptr, nullptr);
    const PageHost::HostedPage* hosted = PageHost::shared().hostedPage(Page::remote);
    ASSERT_NE(hosted, nullptr);
    ASSERT_TRUE(hosted->view);
    std::unique_ptr<QWidget> view(hosted->view(*store, nullptr));
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(MainWindow::subtitle(Page::remote, *store), "Disabled");

    QObject context;
    int announced = 0;
    ASSERT_TRUE(hosted->subtitleChanged);
    hosted->subtitleChanged(&context, [&] { ++announced; });
    serveOnFreePort();
    EXPECT_EQ(MainWindow::subtitle(Page::remote, *store), "Serving on your network");
    EXPECT_TRUE(waitUntil([&] { return announced == 1; }, 5000));
    settings.set(Key::RemoteOn, false);
    service->serveAsSet();
    EXPECT_EQ(MainWindow::subtitle(Page::remote, *store), "Disabled");

    view.reset();
    service.reset();
    EXPECT_EQ(hosted->view(*store, nullptr), nullptr) << "a service that is gone leaves the header alone";
    EXPECT_EQ(MainWindow::subtitle(Page::remote, *store), "Disabled");
    PageHost::shared().clear();
}

// The screen port opens only while the server runs, remote control is allowed
// and screen sharing is on: the README's screen sharing section names every
// one of those settings, so a user who follows it is not refused.
TEST(RemoteWiringReadme, ScreenSharingSectionNamesEverySettingItNeeds) {
    QFile readme(QStringLiteral(VORLA_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("## Screen sharing on Linux"));
    ASSERT_GE(start, 0);
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    const QString section = text.mid(start, end < 0 ? -1 : end - start);
    for (const char* key : {"\"remoteOn\"", "\"remoteControl\"", "\"remoteScreen\""}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(section.contains(QString::fromUtf8(key)));
    }
}
