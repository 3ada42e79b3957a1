#include "platform/Crypto.h"
#include "platform/x11/ScreenInput.h"
#include "remote/relay/ReplayGuard.h"
#include "remote/screen/ScreenServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "RawWebSocket.h"
#include "RemoteTestSupport.h"
#include "StreamProbe.h"
#include "TestPhone.h"
#include "XScreenServer.h"
#include "XvfbServer.h"

namespace {

const QString code = QStringLiteral("test-pairing-code-0123456789abcd");

struct Phone : remotetest::TestPhone {
    explicit Phone(const QString& token = code) : TestPhone(token) {}
};

QJsonObject json(const ScreenCrypto::Opened& m) { return QJsonDocument::fromJson(m.payload).object(); }

class ScreenServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
        client = std::make_unique<XClient>(x.name());
        start();
    }
    void start(ScreenTimings t = fast()) {
        ScreenServer::Options o;
        o.timings = t;
        remotetest::onXServer(o, x.name());
        o.locked = [this] { return locked.load(); };
        o.textFocused = [this] { return typing.load(); };
        o.badge = false;
        o.loopbackOnly = true;
        server = std::make_unique<ScreenServer>(o);
        server->apply(true, token, 0);
        ASSERT_TRUE(waitUntil([this] { return server->running(); }, 15000));
        port = server->listeningPort();
    }
    // Beats and the pointer come quickly; the hello and silence deadlines are
    // long, so that only a test of those deadlines (which shortens them) sees
    // a connection closed by a busy machine's slowness.
    static ScreenTimings fast() {
        ScreenTimings t;
        t.helloMs = 20000;
        t.beatMs = 150;
        t.silenceMs = 20000;
        t.typingMs = 100;
        t.cursorFirstMs = 50;
        return t;
    }
    // A phone that has said hello and was admitted.
    std::unique_ptr<Phone> viewer(const QJsonObject& hello = {}) {
        auto p = std::make_unique<Phone>();
        if (!p->open(port)) return nullptr;
        p->hello(hello);
        if (!p->waitFor(ScreenCrypto::Kind::info)) return nullptr;
        p->keepAlive(true);
        return p;
    }

    XvfbServer x;
    std::unique_ptr<XClient> client;
    std::atomic<bool> locked = false;
    std::atomic<bool> typing = false;
    QString token = code;
    std::unique_ptr<ScreenServer> server;
    quint16 port = 0;
};

}  // namespace

TEST_F(ScreenServerTest, HelloBringsInfoThenFramesBeatsAndThePointer) {
    auto p = viewer({{"name", "Ana's phone"}});
    ASSERT_TRUE(p);
    const auto first = p->received.front();
    EXPECT_EQ(first.kind, ScreenCrypto::Kind::info);
    EXPECT_EQ(first.seq, 1u);
    EXPECT_EQ(json(first)["w"].toInt(-1), 0);
    EXPECT_EQ(json(first)["h"].toInt(-1), 0);
    EXPECT_FALSE(json(first)["locked"].toBool(true));
    EXPECT_FALSE(json(first)["typing"].toBool(true));
    EXPECT_FALSE(json(first)["name"].toString().isEmpty());
    ASSERT_TRUE(p->waitFor(ScreenCrypto::Kind::info, 2));
    EXPECT_EQ(json(p->of(ScreenCrypto::Kind::info)[1])["w"].toInt(), 1800);
    EXPECT_EQ(json(p->of(ScreenCrypto::Kind::info)[1])["h"].toInt(), 1012);
    ASSERT_TRUE(p->waitFor(ScreenCrypto::Kind::frame));
    EXPECT_TRUE(p->of(ScreenCrypto::Kind::frame)[0].payload.startsWith("\xFF\xD8"));
    ASSERT_TRUE(p->waitFor(ScreenCrypto::Kind::beat, 2));
    EXPECT_TRUE(p->of(ScreenCrypto::Kind::beat)[0].payload.isEmpty());
    ASSERT_TRUE(p->waitFor(ScreenCrypto::Kind::cursor));
    EXPECT_TRUE(waitUntil([&] { return server->viewerName() == "Ana's phone"; }, 15000));
    EXPECT_EQ(p->unreadable, 0);
    EXPECT_EQ(p->outOfOrder, 0);

    // The phone's input reaches the X server.
    p->control({{"t", "move"}, {"x", 0.5}, {"y", 0.5}});
    EXPECT_TRUE(waitUntil([&] { return client->pointer() == QPoint(960, 540); }, 15000));
}

TEST_F(ScreenServerTest, AHelloRecordedOnOneConnectionIsRefusedOnAnother) {
    // A code of its own: the nonce guard is shared by the whole process.
    token = QStringLiteral("replayed-hello-code-0123456789ab");
    server.reset();
    start();
    Phone first(token);
    ASSERT_TRUE(first.open(port));
    const QByteArray recorded =
        first.crypto.seal(ScreenCrypto::Kind::control, 1, R"({"t":"hello","name":"first"})", ScreenCrypto::Dir::phone);
    first.seq = 1;
    first.ws.sendBinaryMessage(recorded);
    ASSERT_TRUE(first.waitFor(ScreenCrypto::Kind::info));
    first.keepAlive(true);

    // The same bytes on a new connection, whose numbers start again at one.
    Phone replay(token);
    ASSERT_TRUE(replay.open(port));
    replay.ws.sendBinaryMessage(recorded);
    EXPECT_TRUE(replay.waitClosed()) << "closed as for a bad box";
    EXPECT_TRUE(replay.received.empty());
    EXPECT_FALSE(first.closed) << "the replay did not take the viewer's place";
    EXPECT_TRUE(waitUntil([&] { return server->viewerName() == "first"; }, 15000));

    // A hello of its own is still admitted.
    Phone fresh(token);
    ASSERT_TRUE(fresh.open(port));
    fresh.hello({{"name", "fresh"}});
    EXPECT_TRUE(fresh.waitFor(ScreenCrypto::Kind::info));
    fresh.ws.close();
    first.keepAlive(false);
    first.ws.close();

    // Once the guard is cleared (as a new code does), nothing it saw is kept.
    ReplayGuard::shared().clear();
    EXPECT_EQ(ReplayGuard::shared().size(), 0);
    Phone again(token);
    ASSERT_TRUE(again.open(port));
    again.ws.sendBinaryMessage(recorded);
    EXPECT_TRUE(again.waitFor(ScreenCrypto::Kind::info));
}

TEST_F(ScreenServerTest, ConnectionsCloseWithoutHelloAndAfterSilence) {
    ScreenTimings t = fast();
    t.helloMs = 600;
    t.silenceMs = 1500;
    server.reset();
    start(t);
    Phone mute;
    ASSERT_TRUE(mute.open(port));
    EXPECT_TRUE(mute.waitClosed()) << "no hello within the deadline";

    auto p = viewer();
    ASSERT_TRUE(p);
    p->keepAlive(false);
    // Beats come, but the phone says nothing: closed once the silence is too long.
    EXPECT_TRUE(p->waitClosed());
    EXPECT_TRUE(waitUntil([&] { return server->viewerName().isEmpty(); }, 15000));
}

TEST_F(ScreenServerTest, SignsOfLifeKeepAViewer) {
    ScreenTimings t = fast();
    t.silenceMs = 1500;
    server.reset();
    start(t);
    auto p = viewer();
    ASSERT_TRUE(p);
    p->keepAlive(false);
    for (int i = 0; i < 12; ++i) {
        p->sendRaw(ScreenCrypto::Kind::beat, ++p->seq, {});
        waitUntil([] { return false; }, 150);
    }
    EXPECT_FALSE(p->closed);
}

TEST_F(ScreenServerTest, BadBoxesAndFirstMessagesOtherThanHelloClose) {
    // Long enough that only the message itself can close the connection.
    ScreenTimings patient = fast();
    patient.helloMs = 20000;
    server.reset();
    start(patient);
    struct Case {
        const char* what;
        std::function<void(Phone&)> send;
        bool closes;
    } cases[] = {
        {"a repeated number",
         [](Phone& p) {
             p.hello();
             p.sendRaw(ScreenCrypto::Kind::beat, p.seq, {});
         },
         true},
        {"a box sealed by the server's side",
         [](Phone& p) { p.sendRaw(ScreenCrypto::Kind::control, 1, R"({"t":"hello"})", ScreenCrypto::Dir::mac); }, true},
        {"another code",
         [](Phone& p) {
             ScreenCrypto other(QStringLiteral("another-code"));
             p.ws.sendBinaryMessage(
                 other.seal(ScreenCrypto::Kind::control, 1, R"({"t":"hello"})", ScreenCrypto::Dir::phone));
         },
         true},
        {"a move before hello",
         [](Phone& p) {
             p.control({{"t", "move"}});
         },
         true},
        {"an empty object first", [](Phone& p) { p.control({}); }, true},
        {"a bye", [](Phone& p) { p.sendRaw(ScreenCrypto::Kind::bye, 1, {}); }, true},
        {"text instead of binary", [](Phone& p) { p.ws.sendTextMessage("hello"); }, true},
        {"a control that is not JSON",
         [](Phone& p) {
             p.sendRaw(ScreenCrypto::Kind::control, ++p.seq, "not json");
             p.hello();
         },
         false},
    };
    for (const Case& c : cases) {
        Phone p;
        ASSERT_TRUE(p.open(port)) << c.what;
        c.send(p);
        if (c.closes)
            EXPECT_TRUE(p.waitClosed()) << c.what;
        else
            EXPECT_TRUE(p.waitFor(ScreenCrypto::Kind::info) && !p.closed) << c.what;
    }
}

TEST_F(ScreenServerTest, ViewerNamesAreCutTo40CharactersAndDefaultToIPhone) {
    struct Case {
        QJsonObject hello;
        QString name;
    } cases[] = {
        {{{"name", QString(50, 'n')}}, QString(40, 'n')},
        {{}, "iPhone"},
        {{{"name", 7}}, "iPhone"},
        {{{"name", QString::fromUtf8("Zo\xc3\xab")}}, QString::fromUtf8("Zo\xc3\xab")},
    };
    for (const Case& c : cases) {
        auto p = viewer(c.hello);
        ASSERT_TRUE(p);
        EXPECT_TRUE(waitUntil([&] { return server->viewerName() == c.name; }, 15000)) << c.name.toStdString();
    }
}

TEST_F(ScreenServerTest, ASecondHelloReplacesTheViewerAndANewCodeDropsIt) {
    auto first = viewer({{"name", "first"}});
    ASSERT_TRUE(first);
    QSignalSpy changes(server.get(), &ScreenServer::changed);
    auto second = viewer({{"name", "second"}});
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->waitClosed());
    EXPECT_TRUE(waitUntil([&] { return server->viewerName() == "second"; }, 15000));
    EXPECT_FALSE(second->closed);

    server->apply(true, code, 0);  // the same code and port: nothing changes
    const size_t before = second->received.size();
    ASSERT_TRUE(waitUntil([&] { return second->received.size() > before + 2; }, 15000));
    EXPECT_FALSE(second->closed);
    EXPECT_EQ(server->viewerName(), "second");

    server->apply(true, code + "x", 0);
    EXPECT_TRUE(second->waitClosed());
    EXPECT_TRUE(waitUntil([&] { return server->viewerName().isEmpty(); }, 15000));
    EXPECT_TRUE(server->running());
}

// The machine's own settings end the session: the phone's socket closes
// normally (1000) with a reason it can show, never cut (1006).
TEST_F(ScreenServerTest, SettingsThatEndTheSessionCloseItNormallyWithAReason) {
    struct Row {
        const char* name;
        bool on;
        bool newPort;
        const char* reason;
    };
    const Row rows[] = {
        {"sharing turned off", false, false, "Screen sharing was turned off."},
        {"\"remotePort\" changed", true, true, "Screen sharing moved to another port."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server->apply(true, code, 0);
        ASSERT_TRUE(waitUntil([this] { return server->running(); }, 15000));
        port = server->listeningPort();
        auto p = viewer();
        ASSERT_TRUE(p);
        const int moved = row.newPort ? remotetest::freePort() : 0;
        server->apply(row.on, code, moved);
        ASSERT_TRUE(p->waitClosed());
        EXPECT_EQ(p->closeCode, QWebSocketProtocol::CloseCodeNormal);
        EXPECT_EQ(p->closeReason, row.reason);
        if (row.newPort) {
            EXPECT_TRUE(waitUntil([&] { return server->listeningPort() == moved; }, 15000));
        }
        server->apply(false, code, 0);
        ASSERT_TRUE(waitUntil([this] { return !server->running(); }, 15000));
    }
}

TEST_F(ScreenServerTest, AtMostEightConnectionsWaitAndTheOldestMakesRoom) {
    ScreenTimings patient = fast();
    patient.helloMs = 20000;
    server.reset();
    start(patient);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < ScreenServer::maxWaiting; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(idle.back()->waitForConnected(3000));
    }
    // The phone still gets in: the oldest idle connection is closed for it.
    auto p = viewer();
    ASSERT_TRUE(p);
    EXPECT_TRUE(waitUntil([&] { return idle.front()->state() == QAbstractSocket::UnconnectedState; }, 15000));
    for (size_t i = 1; i < idle.size(); ++i)
        EXPECT_EQ(idle[i]->state(), QAbstractSocket::ConnectedState) << "still waiting: " << i;
}

TEST_F(ScreenServerTest, AnEmptyMessageIsSkippedAndTheViewerStays) {
    auto p = viewer();
    ASSERT_TRUE(p);
    struct Row {
        const char* type;
        std::function<void()> send;
        QPoint to;
    } rows[] = {
        {"binary", [&] { p->ws.sendBinaryMessage(QByteArray()); }, {192, 108}},
        {"text", [&] { p->ws.sendTextMessage(QString()); }, {576, 324}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        row.send();
        // Handled in order: once the move after it has reached the screen, the
        // empty message has been seen.
        p->control({{"t", "move"}, {"x", row.to.x() / 1920.0}, {"y", row.to.y() / 1080.0}});
        ASSERT_TRUE(waitUntil([&] { return client->pointer() == row.to || p->closed; }, 15000));
        EXPECT_FALSE(p->closed);
        EXPECT_EQ(server->viewerName(), QStringLiteral("iPhone"));
    }
}

TEST_F(ScreenServerTest, ADroppedViewerLetsGoOfWhatItHeld) {
    auto p = viewer();
    ASSERT_TRUE(p);
    p->control({{"t", "down"}, {"x", 0.2}, {"y", 0.2}});
    unsigned mask = 0;
    ASSERT_TRUE(waitUntil([&] { return client->pointer(&mask), (mask & Button1Mask) != 0; }, 15000));
    p->ws.abort();
    EXPECT_TRUE(waitUntil([&] { return client->pointer(&mask), (mask & Button1Mask) == 0; }, 15000));
}

TEST_F(ScreenServerTest, ALockedScreenIsReportedAndTakesNoInput) {
    auto p = viewer();
    ASSERT_TRUE(p);
    p->control({{"t", "move"}, {"x", 0.1}, {"y", 0.1}});
    ASSERT_TRUE(waitUntil([&] { return client->pointer() == QPoint(192, 108); }, 15000));
    locked = true;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& m : p->of(ScreenCrypto::Kind::info))
                if (json(m)["locked"].toBool()) return true;
            return false;
        },
        3000));
    p->control({{"t", "move"}, {"x", 0.9}, {"y", 0.9}});
    p->sendRaw(ScreenCrypto::Kind::beat, ++p->seq, {});
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(client->pointer(), QPoint(192, 108));
}

TEST_F(ScreenServerTest, TextFieldFocusReachesThePhoneAsTyping) {
    auto p = viewer();
    ASSERT_TRUE(p);
    auto typingNow = [&]() -> bool { return json(p->of(ScreenCrypto::Kind::info).back())["typing"].toBool(); };
    ASSERT_FALSE(typingNow());
    typing = true;
    ASSERT_TRUE(waitUntil(typingNow, 15000))
        << "focus in a text field is sent; closed " << p->closed << " (" << p->closeReason.toStdString() << "), "
        << p->of(ScreenCrypto::Kind::info).size() << " infos, " << p->of(ScreenCrypto::Kind::beat).size()
        << " beats, problem " << server->problem().toStdString() << [&] {
               std::string all;
               for (const auto& m : p->of(ScreenCrypto::Kind::info)) all += " " + m.payload.toStdString();
               return all;
           }();
    typing = false;
    EXPECT_TRUE(waitUntil([&] { return !typingNow(); }, 15000)) << "and so is its end";
}

TEST_F(ScreenServerTest, AnEmptyCodeNeverStartsAndPortsAbove65535AreRefused) {
    server->apply(true, QString(), 0);
    EXPECT_TRUE(waitUntil([&] { return !server->running(); }, 15000));
    Phone p;
    EXPECT_FALSE(p.open(port));

    server->apply(true, code, 65536);
    EXPECT_TRUE(waitUntil([&] { return server->problem() == "The screen port 65536 is in use."; }, 15000));
    EXPECT_FALSE(server->running());

    server->apply(true, code, 0);
    EXPECT_TRUE(waitUntil([&] { return server->running(); }, 15000));
    EXPECT_TRUE(server->problem().isEmpty()) << "a port problem ends when the port is ours";
}

TEST_F(ScreenServerTest, ClickCountsReachTheScreenBoundedWhateverTheirNumber) {
    auto p = viewer();
    ASSERT_TRUE(p);
    struct Case {
        const char* n;
        std::vector<int> presses;
    } cases[] = {
        {"2", {1, 1}},  {"1e20", {1, 1, 1}},  // beyond any integer: still more than 3
        {"-1e20", {1}}, {"2.5", {1}},        {"\"2\"", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        client->read(ScreenInput::doubleClickMs + 100);  // a fresh sequence
        client->clear();
        for (const char* t : {"down", "up"})
            p->sendRaw(ScreenCrypto::Kind::control, ++p->seq,
                       QByteArray("{\"t\":\"") + t + "\",\"x\":0.5,\"y\":0.5,\"n\":" + c.n + "}");
        waitUntil([] { return false; }, 400);  // the phone's socket writes from this thread's event loop
        client->read(300);
        EXPECT_EQ(client->buttons, c.presses);
    }
}

TEST_F(ScreenServerTest, TheLoopbackSwitchKeepsOtherAddressesFree) {
    // A listener on every interface would hold the port on 127.0.0.2 too.
    QTcpServer beside;
    EXPECT_TRUE(beside.listen(QHostAddress(QStringLiteral("127.0.0.2")), port)) << beside.errorString().toStdString();
}

TEST_F(ScreenServerTest, APortInUseIsReported) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    server->apply(true, code, taken.serverPort());
    const QString text = QStringLiteral("The screen port %1 is in use.").arg(taken.serverPort());
    EXPECT_TRUE(waitUntil([&] { return server->problem() == text; }, 15000)) << server->problem().toStdString();
    EXPECT_FALSE(server->running());
}

namespace {
// A source whose frames the test hands out, to drive the gate by hand. It is
// started on the server's thread and shown to the test once its callbacks are set.
class ManualSource : public FrameSource {
public:
    explicit ManualSource(std::shared_ptr<std::atomic<ManualSource*>> started) : m_started(std::move(started)) {}
    void start(SizeFn s, FrameFn f, WantsFn w, ProblemFn) override {
        onSize = std::move(s);
        onFrame = std::move(f);
        wants = std::move(w);
        m_started->store(this);
    }
    void stop() override {}
    SizeFn onSize;
    FrameFn onFrame;
    WantsFn wants;

private:
    std::shared_ptr<std::atomic<ManualSource*>> m_started;
};

// A server on the loopback with no badge, unlocked unless the options say
// otherwise, listening with the test's code; null if it never listened.
std::unique_ptr<ScreenServer> listeningServer(ScreenServer::Options o) {
    o.badge = false;
    o.loopbackOnly = true;
    if (!o.locked) o.locked = [] { return false; };
    auto server = std::make_unique<ScreenServer>(o);
    server->apply(true, code, 0);
    if (!waitUntil([&] { return server->running(); }, 15000)) return nullptr;
    return server;
}

// A server whose frames the test hands out, and a phone that said hello to
// it: `latest` is the source once the server has started it.
struct ManualSession {
    std::shared_ptr<std::atomic<ManualSource*>> latest = std::make_shared<std::atomic<ManualSource*>>(nullptr);
    std::unique_ptr<ScreenServer> server;
    Phone phone;

    bool start(ScreenServer::Options o = {}) {
        o.makeSource = [l = latest] { return std::make_unique<ManualSource>(l); };
        server = listeningServer(std::move(o));
        if (!server || !phone.open(server->listeningPort())) return false;
        phone.hello();
        return waitUntil([&] { return latest->load() != nullptr; }, 15000);
    }
};
}  // namespace

TEST(ScreenServerGate, AFrameThatFailedToEncodeOpensTheGate) {
    ManualSession session;
    ASSERT_TRUE(session.start());
    Phone& p = session.phone;
    const auto& latest = session.latest;
    // Copies: the server's thread destroys the source when the phone leaves.
    const FrameSource::WantsFn wants = latest->load()->wants;
    const FrameSource::FrameFn onFrame = latest->load()->onFrame;
    ASSERT_TRUE(wants());
    EXPECT_FALSE(wants()) << "one frame in flight";
    onFrame(ScreenFrame{});  // the encoder failed
    EXPECT_TRUE(waitUntil([&] { return wants(); }, 15000)) << "the gate opened again";
    onFrame(ScreenFrame{QByteArray("\xFF\xD8 frame"), 0});
    ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::frame));
    EXPECT_TRUE(waitUntil([&] { return wants(); }, 15000)) << "the sent frame left the socket";
}

// A server is handed its screen and input; one handed neither still serves,
// says why there is no picture, and drops what the viewer sends.
TEST(ScreenServerHandedNothing, ThePhoneHearsThereIsNoScreenToRead) {
    const std::unique_ptr<ScreenServer> running = listeningServer({});
    ASSERT_TRUE(running);
    ScreenServer& server = *running;
    Phone p;
    ASSERT_TRUE(p.open(server.listeningPort()));
    p.hello();
    ASSERT_TRUE(p.waitClosed());
    EXPECT_EQ(p.closeReason, CaptureSource::noScreenProblem());
    EXPECT_TRUE(waitUntil([&] { return server.problem() == CaptureSource::noScreenProblem(); }, 15000))
        << server.problem().toStdString();
    EXPECT_TRUE(p.of(ScreenCrypto::Kind::frame).empty());
}

TEST(ScreenServerHandedNothing, WithoutInputTheScreenIsSharedViewOnly) {
    ManualSession session;
    ASSERT_TRUE(session.start());
    Phone& p = session.phone;
    const auto& latest = session.latest;
    p.keepAlive(true);
    for (const char* event :
         {R"({"t":"move","x":0.5,"y":0.5})", R"({"t":"down","x":0.5,"y":0.5})", R"({"t":"up","x":0.5,"y":0.5})",
          R"({"t":"key","k":"return"})", R"({"t":"text","s":"typed"})", R"({"t":"scroll","dx":0,"dy":3})"})
        p.control(QJsonDocument::fromJson(event).object());
    const FrameSource::WantsFn wants = latest->load()->wants;
    const FrameSource::FrameFn onFrame = latest->load()->onFrame;
    ASSERT_TRUE(waitUntil([&] { return wants(); }, 15000));
    onFrame(ScreenFrame{QByteArray("\xFF\xD8 after the input"), 0});
    ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::frame)) << "the session outlived the input it could not deliver";
    EXPECT_FALSE(p.closed);
    EXPECT_EQ(session.server->viewerName(), "iPhone");
    p.keepAlive(false);
}

TEST(ScreenServerGate, AStalledPhoneGetsTheNewestScreenNotABacklog) {
    ScreenServer::Options o;
    o.makeSource = [] { return std::make_unique<remotetest::BusySource>(); };
    const std::unique_ptr<ScreenServer> running = listeningServer(o);
    ASSERT_TRUE(running);
    ScreenServer& server = *running;
    rawws::Peer phone(rawws::Peer::connectSmall(server.listeningPort()), true);
    ASSERT_TRUE(phone.clientHandshake(server.listeningPort()));
    remotetest::FrameReader reader{phone, ScreenCrypto(code), {}};
    phone.send(0x2, reader.crypto.seal(ScreenCrypto::Kind::control, 1, R"({"t":"hello"})", ScreenCrypto::Dir::phone));
    ASSERT_TRUE(reader.readFrames(20));

    // The phone stops reading for three seconds, then reads again.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int stale = reader.staleFrames(remotetest::steadyNowNs());
    // The frame in flight and what the phone's small buffer held.
    EXPECT_LE(stale, 3) << "frames of the screen as it was during the stall";
}

namespace {
// A source with no frames whose pointer the test sets: a position it knows,
// or none, and whether its frames would show the pointer.
class PointerSource : public FrameSource {
public:
    PointerSource(std::optional<QPointF> cursor, bool inFrames) : m_cursor(cursor), m_inFrames(inFrames) {}
    void start(SizeFn onSize, FrameFn, WantsFn, ProblemFn) override { onSize(QSize(1280, 720)); }
    void stop() override {}
    std::optional<QPointF> cursor() const override { return m_cursor; }
    bool pointerInFrames() const override { return m_inFrames; }

private:
    std::optional<QPointF> m_cursor;
    bool m_inFrames;
};

// Counts the events that reached the desktop.
class CountingInput : public InputSink {
public:
    explicit CountingInput(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) {}
    void setLocked(std::function<bool()>) override {}
    void handle(const InputEvent&) override { ++*m_count; }
    void releaseAll() override {}

private:
    std::shared_ptr<std::atomic<int>> m_count;
};
}  // namespace

// The phone draws the desktop's pointer from cursor messages. A desktop whose
// stream neither says where its pointer is nor draws it in still gets one: the
// pointer is where the phone's own last move, press, drag or release put it.
TEST(ScreenServerPointer, WithoutThePointerFromTheSourceItIsWhereThePhonePutIt) {
    struct Row {
        const char* name;
        std::optional<QPointF> sourceCursor;
        bool inFrames;
        bool locked;
        QList<QJsonObject> events;
        std::optional<QPointF> expected;  // the last cursor message; none: no cursor message at all
    };
    const QJsonObject move{{"t", "move"}, {"x", 0.25}, {"y", 0.75}};
    const QJsonObject up{{"t", "up"}, {"x", 0.6}, {"y", 0.4}};
    const QJsonObject beyond{{"t", "drag"}, {"x", 1.5}, {"y", -0.5}};
    const QJsonObject scroll{{"t", "scroll"}, {"dy", 0.5}};
    const Row rows[] = {
        {"a move", std::nullopt, false, false, {move}, QPointF(0.25, 0.75)},
        {"a move then a release elsewhere", std::nullopt, false, false, {move, up}, QPointF(0.6, 0.4)},
        {"a scroll leaves the pointer", std::nullopt, false, false, {move, scroll}, QPointF(0.25, 0.75)},
        {"a drag past the edge stops at it", std::nullopt, false, false, {beyond}, QPointF(1, 0)},
        {"the source's pointer wins", QPointF(0.1, 0.2), false, false, {move}, QPointF(0.1, 0.2)},
        {"frames that show the pointer need no message", std::nullopt, true, false, {move}, std::nullopt},
        {"a locked screen takes no input", std::nullopt, false, true, {move}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto handled = std::make_shared<std::atomic<int>>(0);
        ScreenServer::Options o;
        ScreenTimings t;
        t.beatMs = 100;
        t.cursorFirstMs = 20;
        t.cursorMs = 20;
        o.timings = t;
        o.locked = [locked = row.locked] { return locked; };
        o.makeSource = [&row] { return std::make_unique<PointerSource>(row.sourceCursor, row.inFrames); };
        o.makeInput = [handled] { return std::make_unique<CountingInput>(handled); };
        const std::unique_ptr<ScreenServer> server = listeningServer(o);
        ASSERT_TRUE(server);
        Phone p;
        ASSERT_TRUE(p.open(server->listeningPort()));
        p.hello();
        ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::info));
        p.keepAlive(true);
        for (const QJsonObject& e : row.events) p.control(e);
        // The events were handled, then several pointer checks passed (one
        // every 20 ms, and three beats of 100 ms).
        ASSERT_TRUE(waitUntil([&] { return *handled >= int(row.events.size()); }, 15000));
        const size_t beats = p.of(ScreenCrypto::Kind::beat).size();
        ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::beat, beats + 3));
        const auto cursors = p.of(ScreenCrypto::Kind::cursor);
        if (!row.expected) {
            EXPECT_TRUE(cursors.empty()) << QString::fromUtf8(cursors.front().payload).toStdString();
            continue;
        }
        ASSERT_FALSE(cursors.empty());
        const QJsonObject last = json(cursors.back());
        EXPECT_DOUBLE_EQ(last["x"].toDouble(-1), row.expected->x());
        EXPECT_DOUBLE_EQ(last["y"].toDouble(-1), row.expected->y());
    }
}
