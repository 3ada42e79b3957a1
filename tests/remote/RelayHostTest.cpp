// The relay client against a relay written here (QWebSocketServer on
// 127.0.0.1), with a loopback screen server where a test needs one.

#include "TestUtil.h"

#include "EmptyStore.h"
#include "FakeRelay.h"
#include "RemoteTestSupport.h"

#include "platform/Crypto.h"
#include "platform/Defaults.h"
#include "remote/RemoteService.h"
#include "remote/http/RemoteServer.h"
#include "remote/relay/RelayHost.h"
#include "remote/relay/ReplayGuard.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

using remotetest::FakeRelay;

namespace {

const QString kToken = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz012345");

// The screen server on loopback: keeps what arrives and echoes it back.
struct FakeScreen {
    QWebSocketServer server{"fake screen", QWebSocketServer::NonSecureMode};
    QList<QByteArray> received;
    QList<QWebSocket*> sockets;
    bool echo = true;
    FakeScreen() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* s = server.nextPendingConnection()) {
                sockets << s;
                QObject::connect(s, &QWebSocket::binaryMessageReceived, [this, s](const QByteArray& b) {
                    received << b;
                    if (echo) s->sendBinaryMessage(b);
                });
            }
        });
    }
    ~FakeScreen() { qDeleteAll(sockets); }
    int port() const { return server.serverPort(); }
};

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        host.setScheduler([this](double seconds, std::function<void()>) {
            QMutexLocker guard(&lock);
            waits << seconds;
        });
    }
    QList<double> recordedWaits() {
        QMutexLocker guard(&lock);
        return waits;
    }
    FakeRelay relay;
    RelayHost host;
    QMutex lock;
    QList<double> waits;
    ScreenCrypto phone{kToken};
};

TEST(RelayAddress, AddressesTheSettingTakesAndThePhonePageLink) {
    struct Row {
        const char* address;
        const char* problem;  // empty: taken
        const char* link;     // the phone page's, for the code "CODE"
    };
    const Row rows[] = {
        {"wss://relay.example/vorla/relay", "", "https://relay.example/vorla/relay/phone#CODE"},
        {"ws://192.0.2.1:8080/vorla/relay/", "", "http://192.0.2.1:8080/vorla/relay/phone#CODE"},
        {"wss://relay.example", "", "https://relay.example/phone#CODE"},
        {"ws://[::1]:9000/r", "", "http://[::1]:9000/r/phone#CODE"},
        {"", "Enter the relay's address.", ""},
        {"https://relay.example/vorla/relay", "The relay's address begins with ws:// or wss://.", ""},
        {"relay.example/vorla/relay", "The relay's address begins with ws:// or wss://.", ""},
        {"wss:///vorla/relay", "The relay's address needs a host name.", ""},
        {"wss://relay.example/r?x=1", "The relay's address has no user name, query or fragment.", ""},
        {"wss://me:pw@relay.example/r", "The relay's address has no user name, query or fragment.", ""},
        {"wss://relay.example:99999/r", "This is not an address.", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(RelayHost::addressProblem(row.address), row.problem);
        EXPECT_EQ(RelayHost::phonePageLink(row.address, "CODE"), row.link);
    }
    EXPECT_EQ(RelayHost::phonePageLink("wss://relay.example/r", ""), "") << "no link without a code";
    const auto url = RelayHost::address("wss://relay.example/r/", "/mac", kToken);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->toString().startsWith("wss://relay.example/r/mac?pair=")) << url->toString().toStdString();
}

TEST(RelayAddress, BaseFromTheEnvironmentAndValidSessionIds) {
    qunsetenv("VORLA_RELAY_BASE");
    EXPECT_EQ(RelayHost::base(), "") << "there is no built-in relay";
    EXPECT_EQ(RelayHost::base(" wss://relay.example/vorla/relay "), "wss://relay.example/vorla/relay");
    EXPECT_FALSE(RelayHost::address("/mac", kToken)) << "no address, no identifiers sent anywhere";
    qputenv("VORLA_RELAY_BASE", "");
    EXPECT_EQ(RelayHost::base("ws://setting/r"), "ws://setting/r") << "empty counts as unset";
    qputenv("VORLA_RELAY_BASE", "ws://127.0.0.1:9/x");
    EXPECT_EQ(RelayHost::base("ws://setting/r"), "ws://127.0.0.1:9/x") << "the variable wins";
    const auto url = RelayHost::address("/mac/abc", kToken);
    ASSERT_TRUE(url);
    const Crypto::PairingIds ids = Crypto::pairingIds(kToken);
    EXPECT_EQ(url->toString(), "ws://127.0.0.1:9/x/mac/abc?pair=" + ids.pair + "&key=" + ids.key);
    EXPECT_FALSE(RelayHost::address("/mac", "")) << "never without a pairing code";
    qunsetenv("VORLA_RELAY_BASE");

    struct Case {
        const char* sid;
        bool ok;
    };
    for (const Case& c : std::initializer_list<Case>{{"abcdefghij_-0123", true},
                                                     {"ABCDEFGHIJKLMNOP", true},
                                                     {"abcdefghijklmno", false},
                                                     {"abcdefghijklmnopq", false},
                                                     {"abcdefgh/../xyzw", false},
                                                     {"abcdefghijklmn?x", false},
                                                     {"abcdefghijklm%2F", false},
                                                     {"abcdefghijklmné", false},
                                                     {"abcdefghijklmno\n", false}})
        EXPECT_EQ(RelayHost::validSessionId(QString::fromUtf8(c.sid)), c.ok) << c.sid;
}

TEST_F(Relay, ControlSocketCarriesTheIdentifiersAndPingsAfterHalfASecond) {
    host.apply(true, "", 0, RelayHost::base());
    host.apply(true, kToken, 0, RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return !relay.controls.isEmpty(); }, 10000));
    EXPECT_EQ(relay.controls.size(), 1) << "the empty code never connected";
    const QUrlQuery query(relay.controls[0]->requestUrl());
    const Crypto::PairingIds ids = Crypto::pairingIds(kToken);
    static const QRegularExpression hex32("\\A[0-9a-f]{32}\\z"), hex64("\\A[0-9a-f]{64}\\z");
    EXPECT_TRUE(hex32.match(query.queryItemValue("pair")).hasMatch());
    EXPECT_TRUE(hex64.match(query.queryItemValue("key")).hasMatch());
    EXPECT_EQ(query.queryItemValue("pair"), ids.pair);
    EXPECT_EQ(query.queryItemValue("key"), ids.key);
    EXPECT_FALSE(host.connected());
    // Connected turns true at the pong of the first ping: not at once, and
    // well before the regular ping (25 s), however busy the machine.
    ASSERT_TRUE(waitUntil([&] { return host.connected(); }, 20000));
    const qint64 ms = relay.sinceControl.elapsed();
    EXPECT_GE(ms, 400);
    EXPECT_LT(ms, RelayHost::Limits{}.pingEvery - 5000);
    EXPECT_EQ(host.problem(), "");

    // An apply that changes nothing keeps the socket. setLimits waits on the
    // relay thread, so the apply before it has run, and what it published is
    // queued here.
    host.apply(true, kToken, 0, RelayHost::base());
    host.setLimits(RelayHost::Limits{});
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.connected());
    EXPECT_EQ(relay.controls.size(), 1);
    EXPECT_EQ(relay.controls[0]->state(), QAbstractSocket::ConnectedState);

    // Changing the screen port reconnects at once.
    host.apply(true, kToken, 7, RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return relay.controls.size() == 2; }, 5000));
    EXPECT_TRUE(recordedWaits().isEmpty());

    // So does another relay address (here the same relay written otherwise).
    ASSERT_TRUE(waitUntil([&] { return host.connected(); }, 5000));
    host.apply(true, kToken, 7, RelayHost::base() + "/");
    ASSERT_TRUE(waitUntil([&] { return relay.controls.size() == 3; }, 5000));
    EXPECT_EQ(relay.controls[2]->requestUrl().path(), "/vorla/relay/mac");
    EXPECT_EQ(relay.controls[1]->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);

    // Disabling resets the status and closes with "going away".
    QWebSocket* last = relay.controls[2];
    ASSERT_TRUE(waitUntil([&] { return host.connected(); }, 5000));
    host.apply(false, kToken, 7, RelayHost::base() + "/");
    ASSERT_TRUE(waitUntil([&] { return last->state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(last->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_TRUE(waitUntil([&] { return !host.connected(); }, 5000));
}

TEST_F(Relay, FiveAnnouncementsOpenFourSessionsAndMalformedOnesNone) {
    host.apply(true, kToken, 0, RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return !relay.controls.isEmpty(); }, 10000));
    for (const char* bad : {"short", "abcdefghijklmnopq", "abcdefgh/../xyzw", "abcdefghijklm%2F"}) relay.announce(bad);
    relay.controls.last()->sendTextMessage("not json");
    relay.controls.last()->sendBinaryMessage(R"({"sid":"binaryBinary0000"})");
    const QStringList sids{"session000000001", "session000000002", "session000000003", "session000000004",
                           "session000000005"};
    for (const QString& sid : sids) relay.announce(sid);
    ASSERT_TRUE(waitUntil([&] { return relay.data.size() == 4 && host.phones() == 4; }, 10000));
    // The pong of a ping sent after the announcements leaves once all of them were read.
    QSignalSpy pong(relay.controls.last(), &QWebSocket::pong);
    relay.controls.last()->ping();
    ASSERT_TRUE(pong.wait(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(relay.data.keys(), sids.mid(0, 4));
    EXPECT_EQ(host.phones(), 4);
    const QUrlQuery q(relay.data.first()->requestUrl());
    EXPECT_EQ(q.queryItemValue("pair"), Crypto::pairingIds(kToken).pair);

    // A data socket that fails ends its session.
    relay.data.first()->close();
    EXPECT_TRUE(waitUntil([&] { return host.phones() == 3; }, 5000));

    // Disabling closes every session normally.
    QWebSocket* second = relay.data.value(sids[1]);
    host.apply(false, kToken, 0, RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return second->state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(second->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_TRUE(waitUntil([&] { return host.phones() == 0; }, 5000));
}

TEST_F(Relay, ApiRequestsAreAnsweredAsKind8AndEverythingElsePassesToTheScreen) {
    FakeScreen screen;
    QMutex callsLock;
    QStringList calls;
    host.setHandler([&](const QString& m, const QString& p, const QMap<QString, QString>& q) {
        QMutexLocker guard(&callsLock);
        QStringList parts;
        for (auto it = q.begin(); it != q.end(); ++it) parts << it.key() + "=" + it.value();
        calls << m + " " + p + " {" + parts.join(",") + "}";
        return std::make_tuple(200, QString("application/json"), QString("{\"p\":\"%1\"}").arg(p));
    });
    host.apply(true, kToken, screen.port(), RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return !relay.controls.isEmpty(); }, 10000));
    relay.announce("phoneSession_001");
    ASSERT_TRUE(waitUntil(
        [&] {
            return relay.data.contains("phoneSession_001") &&
                   relay.data.first()->state() == QAbstractSocket::ConnectedState;
        },
        10000));
    QWebSocket* data = relay.data.first();

    const QString path199 = "/" + QString(198, 'a'), path200 = "/" + QString(199, 'a');
    struct Request {
        quint64 seq;
        QByteArray json;
        const char* served;  // the handler's view of it; null: no answer
    };
    const std::vector<Request> requests = {
        {1, R"({"id":7,"p":"/metrics","m":"POST","q":{"a":"1","b":"x y"}})", "POST /metrics {a=1,b=x y}"},
        {1, R"({"id":8,"p":"/replayed"})", nullptr},
        {2, R"({"id":9,"p":"metrics"})", nullptr},
        {3, (R"({"id":10,"p":")" + path200 + R"("})").toUtf8(), nullptr},
        {4, (R"({"id":11,"p":")" + path199 + R"("})").toUtf8(), "GET /aaa…"},
        {5, R"({"id":12,"p":"/q","q":{"a":"1","n":2},"m":3})", "GET /q {}"},
        {6, R"({"id":1.5,"p":"/x"})", nullptr},
        {7, R"(not json)", nullptr},
        {0, R"({"id":13,"p":"/zero"})", nullptr},
    };
    int answered = 0;
    for (const Request& r : requests) {
        data->sendBinaryMessage(phone.seal(ScreenCrypto::Kind::apiRequest, r.seq, r.json, ScreenCrypto::Dir::phone));
        if (r.served) ++answered;
    }
    // Then something that is not an API request: it goes to the screen unchanged and comes back.
    const QByteArray hello = phone.seal(ScreenCrypto::Kind::info, 1, "hello", ScreenCrypto::Dir::phone);
    data->sendBinaryMessage(hello);
    data->sendBinaryMessage("junk that does not open");
    ASSERT_TRUE(waitUntil([&] { return screen.received.size() == 2 && relay.fromMac.size() == answered + 2; }, 10000));
    EXPECT_EQ(screen.received, (QList<QByteArray>{hello, "junk that does not open"}))
        << "the replayed request was not forwarded";

    QList<qint64> ids;
    quint64 expectedSeq = 0;
    for (const QByteArray& box : relay.fromMac) {
        const auto opened = phone.open(box, ScreenCrypto::Dir::mac);
        if (!opened) continue;  // the echoed screen messages are the phone's own
        ASSERT_EQ(opened->kind, ScreenCrypto::Kind::apiResponse);
        EXPECT_EQ(int(opened->kind), 8);
        EXPECT_EQ(opened->seq, ++expectedSeq);
        const QJsonObject o = QJsonDocument::fromJson(opened->payload).object();
        EXPECT_EQ(o.keys(), (QStringList{"b", "id", "s"}));
        EXPECT_EQ(o.value("s").toInt(), 200);
        EXPECT_EQ(o.value("b").toString(), QString("{\"p\":\"%1\"}")
                                               .arg(o.value("id").toInt() == 11   ? path199
                                                    : o.value("id").toInt() == 12 ? "/q"
                                                                                  : "/metrics"));
        ids << o.value("id").toInteger();
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<qint64>{7, 11, 12}));
    EXPECT_TRUE(relay.fromMac.contains(hello));
    QMutexLocker guard(&callsLock);
    EXPECT_EQ(calls.size(), 3);
    EXPECT_TRUE(calls.contains("GET " + path199 + " {}"));
    EXPECT_TRUE(calls.contains("POST /metrics {a=1,b=x y}"));
    EXPECT_TRUE(calls.contains("GET /q {}"));
}

TEST_F(Relay, AnApiRequestRecordedFromOneSessionGetsNoAnswerOnAnother) {
    // A code of its own: the nonce guard is shared by the whole process.
    const QString token = QStringLiteral("ReplayedRequestCode0123456789abc");
    const ScreenCrypto sealer(token);
    // The handler runs on the relay's thread and outlives this test's frame:
    // it keeps what it writes to alive.
    struct Calls {
        QMutex lock;
        QStringList paths;
    };
    const auto calls = std::make_shared<Calls>();
    host.setHandler([calls](const QString&, const QString& p, const QMap<QString, QString>&) {
        QMutexLocker guard(&calls->lock);
        calls->paths << p;
        return std::make_tuple(200, QString(), p);
    });
    host.apply(true, token, 0, RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return !relay.controls.isEmpty(); }, 10000));
    auto session = [&](const QString& sid) -> QWebSocket* {
        relay.announce(sid);
        if (!waitUntil(
                [&] {
                    return relay.data.contains(sid) &&
                           relay.data.value(sid)->state() == QAbstractSocket::ConnectedState;
                },
                10000))
            return nullptr;
        return relay.data.value(sid);
    };
    auto answered = [&] {
        QStringList paths;
        for (const QByteArray& box : relay.fromMac)
            if (const auto m = sealer.open(box, ScreenCrypto::Dir::mac);
                m && m->kind == ScreenCrypto::Kind::apiResponse)
                paths << QJsonDocument::fromJson(m->payload).object().value("b").toString();
        return paths;
    };
    auto request = [&](quint64 seq, const QString& path) {
        return sealer.seal(ScreenCrypto::Kind::apiRequest, seq,
                           QJsonDocument(QJsonObject{{"id", int(seq)}, {"p", path}}).toJson(QJsonDocument::Compact),
                           ScreenCrypto::Dir::phone);
    };
    const QByteArray recorded = request(1, "/recorded");

    QWebSocket* first = session("replaySession001");
    ASSERT_TRUE(first);
    first->sendBinaryMessage(recorded);
    ASSERT_TRUE(waitUntil([&] { return answered().size() == 1; }, 10000));

    // The second session counts from one again; only the nonce gives the replay away.
    QWebSocket* second = session("replaySession002");
    ASSERT_TRUE(second);
    second->sendBinaryMessage(recorded);
    second->sendBinaryMessage(request(2, "/fresh"));
    ASSERT_TRUE(waitUntil([&] { return answered().size() >= 2; }, 10000));
    // The replay went ahead of "/fresh" on one socket: let through, it would
    // have reached the handler first.
    {
        QMutexLocker guard(&calls->lock);
        EXPECT_EQ(calls->paths, (QStringList{"/recorded", "/fresh"}));
    }
    EXPECT_EQ(answered(), (QStringList{"/recorded", "/fresh"}));

    // Once the guard is cleared (as a new code does), nothing it saw is kept.
    ReplayGuard::shared().clear();
    QWebSocket* third = session("replaySession003");
    ASSERT_TRUE(third);
    third->sendBinaryMessage(recorded);
    EXPECT_TRUE(waitUntil([&] { return answered() == QStringList{"/recorded", "/fresh", "/recorded"}; }, 10000));
}

TEST_F(Relay, RefusalAndLossGiveTheProblemTextAndTheWaitsDouble) {
    bool refuse = true;
    relay.onControl = [&](QWebSocket* s) {
        if (refuse) s->close(QWebSocketProtocol::CloseCodePolicyViolated, "unknown pairing");
    };
    std::function<void()> next;
    host.setScheduler([&](double seconds, std::function<void()> fire) {
        QMutexLocker guard(&lock);
        waits << seconds;
        next = fire;
    });
    auto fireNext = [&] {
        QMutexLocker guard(&lock);
        auto f = std::exchange(next, {});
        guard.unlock();
        ASSERT_TRUE(f);
        f();
    };
    host.apply(true, kToken, 0, RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return recordedWaits().size() == 1; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !host.problem().isEmpty(); }, 5000));
    EXPECT_EQ(host.problem(), "The relay refused this computer (unknown pairing).");
    EXPECT_FALSE(host.connected());

    relay.onControl = [&](QWebSocket* s) { s->close(QWebSocketProtocol::CloseCodePolicyViolated); };
    for (int i = 0; i < 6; ++i) {
        const int before = recordedWaits().size();
        fireNext();
        ASSERT_TRUE(waitUntil([&] { return recordedWaits().size() == before + 1; }, 10000)) << i;
    }
    EXPECT_EQ(recordedWaits(), (QList<double>{2, 4, 8, 16, 32, 60, 60}));
    EXPECT_TRUE(waitUntil([&] { return host.problem() == "The relay refused this computer ()."; }, 5000));

    // Another close code, then a good connection whose ping resets the wait.
    relay.onControl = [&](QWebSocket* s) { s->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection); };
    fireNext();
    ASSERT_TRUE(waitUntil([&] { return recordedWaits().size() == 8; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return host.problem() == "Could not reach the relay."; }, 5000));
    relay.onControl = {};
    fireNext();
    ASSERT_TRUE(waitUntil([&] { return host.connected() && host.problem().isEmpty(); }, 10000));
    relay.controls.last()->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    ASSERT_TRUE(waitUntil([&] { return recordedWaits().size() == 9; }, 10000));
    EXPECT_EQ(recordedWaits().last(), 2);
    EXPECT_TRUE(waitUntil([&] { return !host.connected(); }, 5000));
}

TEST_F(Relay, WithoutAScreenPortAScreenMessageEndsTheSessionButApiSessionsSurvive) {
    struct Case {
        int screenPort;
        bool apiFirst;
        bool survives;
    };
    FakeScreen closedScreen;
    const int deadPort = closedScreen.port();
    closedScreen.server.close();
    host.setHandler([](const QString&, const QString&, const QMap<QString, QString>&) {
        return std::make_tuple(200, QString(), QString("ok"));
    });
    int round = 0;
    for (const Case& c :
         {Case{65536, false, false}, Case{0, false, false}, Case{deadPort, false, false}, Case{deadPort, true, true}}) {
        SCOPED_TRACE(c.screenPort);
        host.apply(false, kToken, 0, RelayHost::base());
        host.apply(true, kToken, c.screenPort, RelayHost::base());
        ASSERT_TRUE(waitUntil([&] { return relay.controls.size() == round + 1; }, 10000)) << relay.controls.size();
        const QString sid = QString("roundRoundRound%1").arg(round++);
        relay.announce(sid);
        ASSERT_TRUE(waitUntil([&] { return relay.data.contains(sid) && host.phones() == 1; }, 10000));
        QWebSocket* data = relay.data.value(sid);
        ASSERT_TRUE(waitUntil([&] { return data->state() == QAbstractSocket::ConnectedState; }, 10000));
        const int before = relay.fromMac.size();
        if (c.apiFirst) {
            data->sendBinaryMessage(
                phone.seal(ScreenCrypto::Kind::apiRequest, 1, R"({"id":1,"p":"/m"})", ScreenCrypto::Dir::phone));
            ASSERT_TRUE(waitUntil([&] { return relay.fromMac.size() == before + 1; }, 10000));
        }
        data->sendBinaryMessage(phone.seal(ScreenCrypto::Kind::info, 1, "hello", ScreenCrypto::Dir::phone));
        if (c.survives) {
            data->sendBinaryMessage(
                phone.seal(ScreenCrypto::Kind::apiRequest, 2, R"({"id":2,"p":"/m"})", ScreenCrypto::Dir::phone));
            EXPECT_TRUE(waitUntil([&] { return relay.fromMac.size() == before + 2; }, 10000));
            EXPECT_EQ(data->state(), QAbstractSocket::ConnectedState);
            EXPECT_EQ(host.phones(), 1);
        } else {
            EXPECT_TRUE(waitUntil([&] { return data->state() == QAbstractSocket::UnconnectedState; }, 10000));
            EXPECT_EQ(data->closeCode(), QWebSocketProtocol::CloseCodeNormal);
            EXPECT_TRUE(waitUntil([&] { return host.phones() == 0; }, 5000));
        }
    }
}

// A relay that completes the WebSocket handshake by hand and then stops
// reading a session's data socket, like a phone on a slow link.
struct StalledRelay {
    QTcpServer server;
    QList<QTcpSocket*> sockets;
    QTcpSocket* control = nullptr;
    QTcpSocket* data = nullptr;
    std::function<void(QTcpSocket*)> onControl;  // called when the control socket has opened

    static QByteArray frame(quint8 opcode, const QByteArray& payload) {
        QByteArray f;
        f.append(char(0x80 | opcode));
        if (payload.size() < 126) {
            f.append(char(payload.size()));
        } else {
            f.append(char(126));
            f.append(char(payload.size() >> 8));
            f.append(char(payload.size() & 0xff));
        }
        return f + payload;
    }
    StalledRelay() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                sockets << s;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, buffer] {
                    if (s->property("open").toBool()) return;
                    *buffer += s->readAll();
                    const int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    QByteArray key, path;
                    for (const QByteArray& line : buffer->left(end).split('\n')) {
                        if (line.startsWith("GET ")) path = line.split(' ').value(1);
                        if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
                    }
                    const QByteArray accept =
                        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                            .toBase64();
                    s->write(
                        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        accept + "\r\n\r\n");
                    s->setProperty("open", true);
                    if (path.startsWith("/vorla/relay/mac/")) {
                        data = s;
                        // Stop draining the kernel: what the client sends piles up on its side.
                        s->setReadBufferSize(1024);
                    } else {
                        control = s;
                        if (onControl) onControl(s);
                    }
                });
            }
        });
        qputenv("VORLA_RELAY_BASE", QString("ws://127.0.0.1:%1/vorla/relay").arg(server.serverPort()).toUtf8());
    }
    ~StalledRelay() { qunsetenv("VORLA_RELAY_BASE"); }
};

TEST(RelayBackpressure, AStalledPhoneHoldsTheScreenBackAndLosesNothing) {
    StalledRelay relay;
    FakeScreen screen;
    screen.echo = false;
    RelayHost host;
    host.apply(true, kToken, screen.port(), RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return relay.control != nullptr; }, 10000));
    relay.control->write(StalledRelay::frame(0x1, R"({"sid":"slowPhoneSession"})"));
    ASSERT_TRUE(waitUntil([&] { return relay.data != nullptr && host.phones() == 1; }, 10000));
    // The phone's hello opens the loopback socket; the screen then floods it.
    const QByteArray hello = ScreenCrypto(kToken).seal(ScreenCrypto::Kind::info, 1, "hi", ScreenCrypto::Dir::phone);
    relay.data->write(StalledRelay::frame(0x2, hello));
    ASSERT_TRUE(waitUntil([&] { return !screen.sockets.isEmpty(); }, 10000));
    constexpr int frames = 48;
    const QByteArray frameBytes(1 << 20, 'f');
    for (int i = 0; i < frames; ++i) screen.sockets[0]->sendBinaryMessage(frameBytes);
    waitUntil([] { return false; }, 2000);
    EXPECT_EQ(host.phones(), 1) << "a slow phone is held back, not dropped";
    // What the relay has not passed on stays with the screen, unread.
    EXPECT_GT(screen.sockets[0]->bytesToWrite(), 32 << 20);

    // The phone reads again: every frame comes, in full.
    qint64 arrived = relay.data->bytesAvailable();
    relay.data->readAll();
    QObject::connect(relay.data, &QTcpSocket::readyRead, [&] { arrived += relay.data->readAll().size(); });
    relay.data->setReadBufferSize(0);
    EXPECT_TRUE(waitUntil([&] { return arrived >= qint64(frames) * ((1 << 20) + 14); }, 30000)) << arrived;
    EXPECT_EQ(host.phones(), 1);
}

TEST(RelayRefusal, TheReasonOfA1008CloseIsShownAndOtherEndsAreLosses) {
    struct Case {
        const char* name;
        QByteArray closePayload;  // none: the connection just ends
        QString problem;
    };
    auto payload = [](quint16 code, const QByteArray& reason) {
        return QByteArray(1, char(code >> 8)) + char(code & 0xff) + reason;
    };
    const Case cases[] = {
        {"a reason", payload(1008, "unknown pairing"), "The relay refused this computer (unknown pairing)."},
        {"no reason", payload(1008, ""), "The relay refused this computer ()."},
        {"a reason in UTF-8", payload(1008, "gesperrt \xe2\x80\x93 zu viele"),
         "The relay refused this computer (gesperrt – zu viele)."},
        {"a reason that is not UTF-8", payload(1008, "\xff\xfe"), "The relay refused this computer (refused)."},
        {"a reason cut inside a character", payload(1008, "zu viele \xe2\x80"),
         "The relay refused this computer (refused)."},
        {"another code", payload(1001, "\xff\xfe"), "Could not reach the relay."},
        {"a close without a code", QByteArray(""), "Could not reach the relay."},
        {"no close frame", QByteArray(), "Could not reach the relay."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StalledRelay relay;
        relay.onControl = [&](QTcpSocket* s) {
            if (!c.closePayload.isNull()) s->write(StalledRelay::frame(0x8, c.closePayload));
            s->disconnectFromHost();
        };
        RelayHost host;
        host.setScheduler([](double, std::function<void()>) {});
        host.apply(true, kToken, 0, RelayHost::base());
        EXPECT_TRUE(waitUntil([&] { return !host.problem().isEmpty(); }, 10000));
        EXPECT_EQ(host.problem(), c.problem);
        EXPECT_FALSE(host.connected());
    }
}

TEST(RelayLimits, AHandshakeThatNeverEndsAndAPingThatGetsNoPongLoseTheRelay) {
    struct Case {
        const char* name;
        bool handshake;
    };
    for (const Case& c : {Case{"silent server", false}, Case{"no pong", true}}) {
        SCOPED_TRACE(c.name);
        QTcpServer silent;
        std::unique_ptr<StalledRelay> stalled;
        if (c.handshake) {
            stalled = std::make_unique<StalledRelay>();
        } else {
            ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
            qputenv("VORLA_RELAY_BASE", QString("ws://127.0.0.1:%1/vorla/relay").arg(silent.serverPort()).toUtf8());
        }
        RelayHost host;
        QMutex lock;
        QList<double> waits;
        host.setScheduler([&](double seconds, std::function<void()>) {
            QMutexLocker guard(&lock);
            waits << seconds;
        });
        RelayHost::Limits limits;
        limits.pongDeadline = 300;
        limits.opening = 300;
        host.setLimits(limits);
        host.apply(true, kToken, 0, RelayHost::base());
        EXPECT_TRUE(waitUntil([&] { return host.problem() == "Could not reach the relay."; }, 10000));
        EXPECT_FALSE(host.connected());
        QMutexLocker guard(&lock);
        EXPECT_EQ(waits, QList<double>{2});
        if (c.handshake) { EXPECT_NE(stalled->control, nullptr) << "the socket had opened"; }
        qunsetenv("VORLA_RELAY_BASE");
    }
}

TEST(RelayWiring, TheServiceGivesTheRelayItsCodeAndTheServersAnswers) {
    resetDefaults();
    FakeRelay relay;
    EmptyStore store;
    RemoteService::Options o;
    o.loopbackOnly = true;
    o.badge = false;
    RemoteService service(*store, Defaults::shared(), ScreenBackend::x11(), o);
    Defaults::shared().set("remoteControl", true);
    Defaults::shared().set("remoteRelay", true);
    Defaults::shared().set("remoteOn", true);
    for (int i = 0; i < 20 && !service.running(); ++i) {
        Defaults::shared().set("remotePort", remotetest::freePort());
        service.serveAsSet();
    }
    ASSERT_TRUE(service.running());
    ASSERT_TRUE(waitUntil([&] { return !relay.controls.isEmpty(); }, 10000));
    const QString token = service.pairingCode();
    EXPECT_EQ(QUrlQuery(relay.controls[0]->requestUrl()).queryItemValue("pair"), Crypto::pairingIds(token).pair);

    relay.announce("wiredPhone000001");
    ASSERT_TRUE(waitUntil(
        [&] {
            return relay.data.contains("wiredPhone000001") &&
                   relay.data.first()->state() == QAbstractSocket::ConnectedState;
        },
        10000));
    ScreenCrypto phone(token);
    relay.data.first()->sendBinaryMessage(
        phone.seal(ScreenCrypto::Kind::apiRequest, 1, R"({"id":5,"p":"/metrics"})", ScreenCrypto::Dir::phone));
    ASSERT_TRUE(waitUntil([&] { return !relay.fromMac.isEmpty(); }, 10000));
    const auto opened = phone.open(relay.fromMac[0], ScreenCrypto::Dir::mac);
    ASSERT_TRUE(opened);
    const QJsonObject answer = QJsonDocument::fromJson(opened->payload).object();
    EXPECT_EQ(answer.value("id").toInt(), 5);
    EXPECT_EQ(answer.value("s").toInt(), 200);
    // The store's first pass, however soon after the start the phone asked.
    EXPECT_FALSE(QJsonDocument::fromJson(answer.value("b").toString().toUtf8()).object().isEmpty())
        << answer.value("b").toString().toStdString();

    // Relay off: the control socket goes away.
    QWebSocket* control = relay.controls[0];
    Defaults::shared().set("remoteRelay", false);
    service.applyControl();
    EXPECT_TRUE(waitUntil([&] { return control->state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_EQ(control->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

}  // namespace
