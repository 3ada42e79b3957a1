// The screen socket as the phone page uses it: sealed API requests answered
// without a hello, a wrong code told apart from a lost network, and the
// screen refused with a reason while sharing is off.
#include "platform/Crypto.h"
#include "remote/relay/ReplayGuard.h"
#include "remote/screen/ScreenApi.h"
#include "remote/screen/ScreenServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

#include "TestPhone.h"

namespace {

const QString code = QStringLiteral("api-on-the-screen-socket-0123456");

// A source that never sends a frame: the viewer stays until it leaves.
class QuietSource final : public FrameSource {
public:
    void start(SizeFn, FrameFn, WantsFn, ProblemFn) override {}
    void stop() override {}
};

struct Phone : remotetest::TestPhone {
    explicit Phone(const QString& token = code) : TestPhone(token) {}
    void request(qint64 id, const QString& path, const QJsonObject& extra = {}) {
        QJsonObject r = extra;
        r["id"] = id;
        r["p"] = path;
        sendRaw(ScreenCrypto::Kind::apiRequest, ++seq, QJsonDocument(r).toJson(QJsonDocument::Compact));
    }
    std::vector<QJsonObject> answers() const {
        std::vector<QJsonObject> out;
        for (const auto& m : of(ScreenCrypto::Kind::apiResponse))
            out.push_back(QJsonDocument::fromJson(m.payload).object());
        return out;
    }
};

class ScreenApiTest : public ::testing::Test {
protected:
    void start(bool screen = true, ScreenTimings t = {}) {
        ScreenServer::Options o;
        o.timings = t;
        o.makeSource = [] { return std::make_unique<QuietSource>(); };
        o.badge = false;
        o.loopbackOnly = true;
        server = std::make_unique<ScreenServer>(o);
        server->setApiHandler([this](const QString& method, const QString& path, const QMap<QString, QString>& q) {
            {
                QMutexLocker g(&lock);
                threads.insert(QThread::currentThread()->objectName());
                if (QThread::currentThread() == QCoreApplication::instance()->thread()) onMain = true;
            }
            ++started;
            if (hold) gate.acquire();
            return std::tuple<int, QString, QString>{path == "/control.json" && q.value("t") != code ? 403 : 200,
                                                     "application/json", method + " " + path + " " + q.value("a")};
        });
        server->apply(true, code, 0, screen);
        ASSERT_TRUE(waitUntil([this] { return server->running(); }, 15000));
        port = server->listeningPort();
    }
    void TearDown() override {
        hold = false;
        gate.release(100);
    }

    std::unique_ptr<ScreenServer> server;
    quint16 port = 0;
    QMutex lock;
    QSet<QString> threads;
    bool onMain = false;
    std::atomic<int> started = 0;
    std::atomic<bool> hold = false;
    QSemaphore gate;
};

}  // namespace

TEST_F(ScreenApiTest, RequestsAreAnsweredSealedWithoutHelloOnAPoolOfTheirOwn) {
    start();
    Phone p;
    ASSERT_TRUE(p.open(port));
    p.request(1, "/metrics.json");
    p.request(2, "/action", {{"m", "POST"}, {"q", QJsonObject{{"t", code}, {"a", "lock"}}}});
    p.sendRaw(ScreenCrypto::Kind::beat, ++p.seq, {});
    p.request(3, "/control.json", {{"q", QJsonObject{{"t", "not the code"}}}});
    ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::apiResponse, 3));
    std::map<qint64, QJsonObject> byId;
    for (const QJsonObject& a : p.answers()) byId[a["id"].toInteger()] = a;
    EXPECT_EQ(byId[1]["b"].toString(), "GET /metrics.json ");
    EXPECT_EQ(byId[1]["s"].toInt(), 200);
    EXPECT_EQ(byId[2]["b"].toString(), "POST /action lock");
    EXPECT_EQ(byId[3]["s"].toInt(), 403);
    // The answers count on their own, from one.
    const auto boxes = p.of(ScreenCrypto::Kind::apiResponse);
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].seq, i + 1);
    EXPECT_EQ(p.unreadable, 0);
    EXPECT_EQ(p.of(ScreenCrypto::Kind::info).size(), 0u) << "no screen without a hello";
    EXPECT_TRUE(server->viewerName().isEmpty());
    QMutexLocker g(&lock);
    EXPECT_FALSE(onMain);
    EXPECT_FALSE(threads.contains("vorla.screen"));
}

TEST_F(ScreenApiTest, AtMostFourRequestsOfAConnectionWaitAndTheRestGetNoAnswer) {
    start();
    hold = true;
    Phone p;
    ASSERT_TRUE(p.open(port));
    for (int id = 1; id <= 6; ++id) p.request(id, "/metrics.json");
    ASSERT_TRUE(waitUntil([&] { return started.load() >= 4; }, 15000));
    // A second connection has a share of its own.
    Phone other;
    ASSERT_TRUE(other.open(port));
    other.request(1, "/metrics.json");
    ASSERT_TRUE(waitUntil([&] { return started.load() >= 5; }, 15000));
    hold = false;
    gate.release(5);
    ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::apiResponse, 4));
    ASSERT_TRUE(other.waitFor(ScreenCrypto::Kind::apiResponse, 1));
    p.request(7, "/metrics.json");
    ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::apiResponse, 5));
    QSet<qint64> ids;
    for (const QJsonObject& a : p.answers()) ids.insert(a["id"].toInteger());
    EXPECT_EQ(ids, (QSet<qint64>{1, 2, 3, 4, 7})) << "5 and 6 came while four waited";
    EXPECT_EQ(started.load(), 6);
}

TEST_F(ScreenApiTest, AFirstBoxUnderAnotherCodeClosesWith4001AndAReason) {
    start();
    struct Row {
        const char* what;
        std::function<void(Phone&)> send;
        int closeCode;
    } rows[] = {
        {"a request under another code", [](Phone& p) { p.request(1, "/metrics.json"); }, 4001},
        {"a hello under another code", [](Phone& p) { p.hello(); }, 4001},
        {"bytes that are no box", [](Phone& p) { p.ws.sendBinaryMessage("not a box"); }, 4001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Phone p(QStringLiteral("another-code-another-code-012345"));
        ASSERT_TRUE(p.open(port));
        row.send(p);
        ASSERT_TRUE(p.waitClosed());
        EXPECT_EQ(int(p.closeCode), row.closeCode);
        EXPECT_EQ(p.closeReason, ScreenServer::wrongCodeReason());
    }
    // Once a connection is in, a bad box is cut as before: no wrong-code text.
    Phone in;
    ASSERT_TRUE(in.open(port));
    in.request(1, "/metrics.json");
    ASSERT_TRUE(in.waitFor(ScreenCrypto::Kind::apiResponse));
    in.ws.sendBinaryMessage(ScreenCrypto(QStringLiteral("other")).seal(ScreenCrypto::Kind::beat, 9, {}));
    ASSERT_TRUE(in.waitClosed());
    EXPECT_NE(int(in.closeCode), 4001);
}

TEST_F(ScreenApiTest, WithSharingOffTheApiIsAnsweredAndAHelloIsToldWhy) {
    start(false);
    Phone p;
    ASSERT_TRUE(p.open(port));
    p.request(1, "/metrics.json");
    ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::apiResponse));
    Phone viewer;
    ASSERT_TRUE(viewer.open(port));
    viewer.hello({{"name", "Ana"}});
    ASSERT_TRUE(viewer.waitClosed());
    EXPECT_EQ(int(viewer.closeCode), 1000);
    EXPECT_EQ(viewer.closeReason, ScreenServer::screenOffReason());
    EXPECT_TRUE(viewer.of(ScreenCrypto::Kind::info).empty());
    EXPECT_FALSE(p.closed) << "the API connection stays";

    // Turned on again: the same socket lets a hello in.
    server->apply(true, code, 0, true);
    Phone later;
    ASSERT_TRUE(waitUntil(
        [&] {
            later.closed = false;
            return later.open(port);
        },
        15000));
    later.hello({{"name", "Ana"}});
    EXPECT_TRUE(later.waitFor(ScreenCrypto::Kind::info));
}

TEST_F(ScreenApiTest, AnApiConnectionOutlivesTheHelloDeadlineAndClosesAfterSilence) {
    ScreenTimings t;
    t.helloMs = 300;
    t.silenceMs = 1200;
    start(true, t);
    Phone p;
    ASSERT_TRUE(p.open(port));
    p.request(1, "/metrics.json");
    ASSERT_TRUE(p.waitFor(ScreenCrypto::Kind::apiResponse));
    // Beats keep it past the hello deadline and past the silence limit.
    QElapsedTimer alive, silent;
    alive.start();
    while (alive.elapsed() < 2 * t.silenceMs) {
        p.sendRaw(ScreenCrypto::Kind::beat, ++p.seq, {});
        silent.start();
        waitUntil([] { return false; }, 100);
    }
    EXPECT_FALSE(p.closed);
    // Silent, it goes; not before the limit after its last box (a coarse
    // timer may fire a twentieth early).
    ASSERT_TRUE(p.waitClosed());
    EXPECT_GE(silent.elapsed(), t.silenceMs * 19 / 20);

    // A hello makes an API connection the viewer.
    Phone q;
    ASSERT_TRUE(q.open(port));
    q.request(1, "/metrics.json");
    ASSERT_TRUE(q.waitFor(ScreenCrypto::Kind::apiResponse));
    q.hello({{"name", "Ana's phone"}});
    ASSERT_TRUE(q.waitFor(ScreenCrypto::Kind::info));
    const QJsonObject info = QJsonDocument::fromJson(q.of(ScreenCrypto::Kind::info)[0].payload).object();
    EXPECT_FALSE(info["input"].toBool(true)) << "handed no input: view-only";
    EXPECT_TRUE(waitUntil([&] { return server->viewerName() == "Ana's phone"; }, 15000));
    q.request(2, "/metrics.json");
    EXPECT_TRUE(q.waitFor(ScreenCrypto::Kind::apiResponse, 2)) << "the viewer's requests are answered too";
}

TEST(ScreenReplayGuard, ADefaultGuardOutlastsHoursOfOneRequestASecond) {
    ReplayGuard g;
    EXPECT_GE(g.capacity(), 18 * 3600);
    // Nonces of every length keep apart, a long one included.
    for (const QByteArray& n :
         {QByteArray("a"), QByteArray("ab"), QByteArray(12, 'x'), QByteArray(40, 'x'), QByteArray(40, 'x') + "y"})
        EXPECT_TRUE(g.accept(n)) << n.toStdString();
    EXPECT_FALSE(g.accept(QByteArray(40, 'x')));
    EXPECT_FALSE(g.accept(QByteArray(12, 'x')));
}
