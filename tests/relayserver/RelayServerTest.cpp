// vorla-relay as computers and phones meet it: the real program on loopback,
// real relay clients in front of real screen servers, and test phones.

#include "RelaySupport.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

using relaytest::ask;
using relaytest::Computer;
using relaytest::Relay;
using remotetest::TestPhone;

namespace {

struct Refusal {
    int code;
    QString reason;
};

// Opens a phone that the relay is expected to turn away after the upgrade.
Refusal refusedPhone(const QUrl& url, const QString& token) {
    TestPhone phone(token);
    phone.ws.open(url);
    if (!phone.waitClosed()) return {0, "still open"};
    return {int(phone.closeCode), phone.closeReason};
}

// A WebSocket opened by hand to the relay, as a computer's would be.
struct Socket {
    QWebSocket ws;
    QList<QString> texts;
    bool closed = false;
    explicit Socket(const QUrl& url) {
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& t) { texts << t; });
        QObject::connect(&ws, &QWebSocket::disconnected, [this] { closed = true; });
        ws.open(url);
        waitUntil([&] { return ws.state() == QAbstractSocket::ConnectedState || closed; }, 10000);
    }
};

// Opens a WebSocket by hand on a raw socket with a small receive buffer: it
// answers nothing by itself, and reads only when the test does. Null when
// the relay did not answer with a plain 101.
std::unique_ptr<rawws::Peer> rawClient(quint16 port, const QUrl& url) {
    const int fd = rawws::Peer::connectSmall(port);
    if (fd < 0) return nullptr;
    const QByteArray request = "GET " + url.path().toLatin1() + '?' + url.query().toLatin1() +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    auto peer = std::make_unique<rawws::Peer>(fd, true);
    // Byte by byte, so that no frame after the head is taken with it.
    QByteArray head;
    while (!head.endsWith("\r\n\r\n")) {
        char ch = 0;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1 || ::recv(fd, &ch, 1, 0) != 1) return nullptr;
        head += ch;
    }
    const QByteArray lower = head.toLower();
    if (!head.startsWith("HTTP/1.1 101 ") || lower.contains("sec-websocket-extensions") ||
        lower.contains("sec-websocket-protocol"))
        return nullptr;
    return peer;
}

}  // namespace

TEST(RelayServer, PhonesFromAfarReachTheirOwnComputerOnly) {
    Relay relay;
    relay.use();
    Computer a(QStringLiteral("RelayServerComputerA000000000001"), "A:");
    Computer b(QStringLiteral("RelayServerComputerB000000000001"), "B:");
    ASSERT_TRUE(a.waitConnected());
    ASSERT_TRUE(b.waitConnected());

    TestPhone pa(a.token), pb(b.token);
    QStringList paired;
    QObject::connect(&pa.ws, &QWebSocket::textMessageReceived, [&](const QString& t) { paired << t; });
    ASSERT_TRUE(pa.open(relay.phoneUrl(a.token)));
    ASSERT_TRUE(pb.open(relay.phoneUrl(b.token)));
    EXPECT_EQ(ask(pa, "/metrics", 1), "A:/metrics");
    EXPECT_EQ(ask(pb, "/control.json", 1), "B:/control.json");
    EXPECT_EQ(paired, QStringList{R"({"t":"paired"})"});
    EXPECT_TRUE(waitUntil([&] { return a.host.phones() == 1 && b.host.phones() == 1; }, 10000));

    // The screen's traffic passes to the screen server and back.
    pa.hello({{"name", "phone far away"}});
    pa.keepAlive(true);
    ASSERT_TRUE(pa.waitFor(ScreenCrypto::Kind::info));
    ASSERT_TRUE(pa.waitFor(ScreenCrypto::Kind::frame, 5));
    EXPECT_EQ(pa.unreadable, 0);
    EXPECT_TRUE(pb.of(ScreenCrypto::Kind::frame).empty()) << "B's phone sees nothing of A";
    EXPECT_EQ(pb.unreadable, 0);
    pa.keepAlive(false);

    // Either side closing closes the other, and frees the computer's slot.
    pa.ws.close();
    EXPECT_TRUE(waitUntil([&] { return a.host.phones() == 0; }, 10000));
    b.host.apply(false, b.token, 0, RelayHost::base());
    EXPECT_TRUE(pb.waitClosed());
}

TEST(RelayServer, FourSessionsAtOnceAndAFifthIsRefused) {
    Relay relay;
    relay.use();
    Computer c(QStringLiteral("RelayServerFourSlots0000000000001"), "four:");
    ASSERT_TRUE(c.waitConnected());
    std::vector<std::unique_ptr<TestPhone>> phones;
    for (int i = 0; i < 4; ++i) {
        phones.push_back(std::make_unique<TestPhone>(c.token));
        ASSERT_TRUE(phones.back()->open(relay.phoneUrl(c.token)));
    }
    for (auto& p : phones) EXPECT_EQ(ask(*p, "/metrics", 1), "four:/metrics");
    // One of them watches the screen meanwhile.
    phones[0]->hello();
    ASSERT_TRUE(phones[0]->waitFor(ScreenCrypto::Kind::frame));

    const Refusal fifth = refusedPhone(relay.phoneUrl(c.token), c.token);
    EXPECT_EQ(fifth.code, 4002);
    EXPECT_EQ(fifth.reason, "Four phones are using this computer already.");
    for (auto& p : phones) EXPECT_EQ(ask(*p, "/control.json", 2), "four:/control.json");

    // A slot is free again once a session ends.
    phones.back()->ws.close();
    ASSERT_TRUE(waitUntil([&] { return c.host.phones() == 3; }, 10000));
    TestPhone again(c.token);
    ASSERT_TRUE(again.open(relay.phoneUrl(c.token)));
    EXPECT_EQ(ask(again, "/metrics", 1), "four:/metrics");
}

TEST(RelayServer, RefusalsSayWhy) {
    Relay relay({"--phone-wait", "0.5"});
    relay.use();
    Computer c(QStringLiteral("RelayServerRefusals00000000000001"), "r:");
    ASSERT_TRUE(c.waitConnected());
    const Crypto::PairingIds ids = Crypto::pairingIds(c.token);
    const Crypto::PairingIds other = Crypto::pairingIds(QStringLiteral("NoComputerHoldsThisCode000000001"));
    const QString wrongKey = QString(64, 'a');

    struct Row {
        const char* name;
        QUrl url;
        int code;
        QString reason;
    };
    const Row rows[] = {
        {"a phone of a computer not connected", relay.url("/phone", other.pair, other.key), 4001,
         "This computer is not connected to the relay."},
        {"a phone with the pair and another key", relay.url("/phone", ids.pair, wrongKey), 4001,
         "This computer is not connected to the relay."},
        {"a phone with no identifiers", QUrl(relay.base + "/phone"), 4001,
         "This computer is not connected to the relay."},
        {"a computer with the pair and another key", relay.url("/mac", ids.pair, wrongKey), 1008,
         "another computer holds this code"},
        {"a computer's data socket for no session", relay.url("/mac/AAAAAAAAAAAAAAAA", ids.pair, ids.key), 1008,
         "unknown session"},
        {"a computer with broken identifiers", relay.url("/mac", "XYZ", ids.key), 1008,
         "malformed pairing identifiers"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Refusal r = refusedPhone(row.url, c.token);
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.reason, row.reason);
    }
    EXPECT_TRUE(c.host.connected()) << "the computer holding the code keeps it";

    // A computer that hears of a phone and never opens its socket: the phone
    // stops waiting. Here the control socket is one opened by hand, with the
    // same key: it takes over, and the replaced one is told why.
    Socket taker(relay.url("/mac", ids.pair, ids.key));
    ASSERT_EQ(taker.ws.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(
        waitUntil([&] { return c.host.problem().contains("another connection with this code took over"); }, 10000))
        << c.host.problem().toStdString();
    const Refusal waited = refusedPhone(relay.phoneUrl(c.token), c.token);
    EXPECT_EQ(waited.code, 4003);
    EXPECT_EQ(waited.reason, "The computer did not answer.");
    ASSERT_EQ(taker.texts.size(), 1);
    const QString sid = QJsonDocument::fromJson(taker.texts[0].toUtf8()).object().value("sid").toString();
    EXPECT_TRUE(RelayHost::validSessionId(sid)) << sid.toStdString();
    const Refusal late = refusedPhone(relay.url("/mac/" + sid, ids.pair, ids.key), c.token);
    EXPECT_EQ(late.code, 1008) << "a session whose phone gave up is gone";
}

TEST(RelayServer, ATooBigMessageClosesThatSocketOnly) {
    Relay relay;
    relay.use();
    Computer c(QStringLiteral("RelayServerTooBig000000000000001"), "big:");
    ASSERT_TRUE(c.waitConnected());
    TestPhone big(c.token), other(c.token);
    ASSERT_TRUE(big.open(relay.phoneUrl(c.token)));
    ASSERT_TRUE(other.open(relay.phoneUrl(c.token)));
    EXPECT_EQ(ask(big, "/metrics", 1), "big:/metrics");
    big.ws.sendBinaryMessage(QByteArray(9 << 20, 'x'));
    ASSERT_TRUE(big.waitClosed());
    EXPECT_EQ(big.closeCode, QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_EQ(ask(other, "/metrics", 1), "big:/metrics");
    EXPECT_TRUE(c.host.connected());
    EXPECT_TRUE(waitUntil([&] { return c.host.phones() == 1; }, 10000));
}

TEST(RelayServer, IdleConnectionsDoNotStopAWorkingSession) {
    constexpr int idle = 1000;
    ASSERT_TRUE(relaytest::raiseFileLimit(idle + 512)) << "this process may not hold " << idle << " sockets";
    Relay relay;
    relay.use();
    Computer c(QStringLiteral("RelayServerIdleFlood0000000000001"), "idle:");
    ASSERT_TRUE(c.waitConnected());
    TestPhone working(c.token);
    ASSERT_TRUE(working.open(relay.phoneUrl(c.token)));
    working.hello();
    working.keepAlive(true);
    ASSERT_TRUE(working.waitFor(ScreenCrypto::Kind::frame));

    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < idle; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, relay.port);
    }
    waitUntil(
        [&] {
            return std::all_of(sockets.begin(), sockets.end(),
                               [](const auto& s) { return s->state() != QAbstractSocket::ConnectingState; });
        },
        30000);

    // The working session goes on, and a new phone still gets in.
    const size_t before = working.of(ScreenCrypto::Kind::frame).size();
    EXPECT_TRUE(working.waitFor(ScreenCrypto::Kind::frame, before + 10));
    EXPECT_EQ(ask(working, "/metrics", 1000), "idle:/metrics");
    TestPhone newcomer(c.token);
    ASSERT_TRUE(newcomer.open(relay.phoneUrl(c.token)));
    EXPECT_EQ(ask(newcomer, "/metrics", 1), "idle:/metrics");
    working.keepAlive(false);
}

TEST(RelayServer, ASlowPhoneStillGetsTheCurrentScreen) {
    Relay relay;
    relay.use();
    Computer c(QStringLiteral("RelayServerSlowPhone0000000000001"), "slow:");
    ASSERT_TRUE(c.waitConnected());

    // The phone, by hand on a socket with a small buffer, so that it can stop reading.
    auto phonePeer = rawClient(relay.port, relay.phoneUrl(c.token));
    ASSERT_TRUE(phonePeer);
    rawws::Peer& phone = *phonePeer;
    remotetest::FrameReader reader{phone, ScreenCrypto(c.token), {}};
    phone.send(0x2, reader.crypto.seal(ScreenCrypto::Kind::control, 1, R"({"t":"hello"})", ScreenCrypto::Dir::phone));
    ASSERT_TRUE(reader.readFrames(20));

    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int stale = reader.staleFrames(remotetest::steadyNowNs());
    // About one frame in each buffer on the way: the screen server's socket,
    // the relay client's read-ahead and its socket to the relay, then at the
    // relay the kernel's receive buffer, the frame being read and what waits
    // for the phone, and the phone's own kernel buffer. Without the relay's
    // pauses the 3 s stall would leave some 150 frames queued.
    EXPECT_LE(stale, 10) << "frames of the screen as it was during the stall";
}

TEST(RelayServer, AComputerComesBackAfterTheRelayRestarts) {
    Relay relay;
    relay.use();
    Computer c(QStringLiteral("RelayServerRestart00000000000001"), "again:");
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(relay.restart());
    EXPECT_TRUE(waitUntil([&] { return !c.host.connected(); }, 20000));
    ASSERT_TRUE(c.waitConnected(30000)) << "the relay client reconnects by itself";
    TestPhone phone(c.token);
    ASSERT_TRUE(phone.open(relay.phoneUrl(c.token)));
    EXPECT_EQ(ask(phone, "/metrics", 1), "again:/metrics");
}

TEST(RelayServer, ServesThePhonePageWithItsHeaders) {
    QTemporaryDir dir;
    QFile page(dir.filePath("page.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!doctype html><title>test page</title>");
    page.close();
    Relay relay({"--prefix", "/elsewhere/", "--page", page.fileName()});
    ASSERT_TRUE(relay.base.endsWith(":" + QString::number(relay.port) + "/elsewhere"));
    const auto get = [&](const QByteArray& request) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, relay.port);
        s.write(request);
        waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 10000);
        return s.readAll();
    };
    const QByteArray ok = get("GET /elsewhere/phone HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(ok.startsWith("HTTP/1.1 200 OK\r\n")) << ok.toStdString();
    EXPECT_TRUE(ok.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_TRUE(ok.contains("\r\nContent-Security-Policy: connect-src 'self'; frame-ancestors 'none'"));
    EXPECT_TRUE(ok.contains("\r\nReferrer-Policy: no-referrer\r\n"));
    EXPECT_TRUE(ok.endsWith("<!doctype html><title>test page</title>"));
    struct Row {
        const char* name;
        QByteArray request;
        QByteArray status;
    };
    const Row rows[] = {
        {"another path", "GET /elsewhere/other HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"the old prefix", "GET /vorla/relay/phone HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"a file the page does not have", "GET /elsewhere/phone/app.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"an upgrade below the page",
         "GET /elsewhere/phone/x HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 404"},
        {"a POST", "POST /elsewhere/phone HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404"},
        {"not HTTP", "hello there\r\n\r\n", "HTTP/1.1 400"},
        {"a half upgrade", "GET /elsewhere/phone HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(get(row.request).startsWith(row.status));
    }
}

TEST(RelayServer, SilentSocketsAreDroppedByTheRelaysPings) {
    Relay relay({"--ping-every", "0.3", "--handshake", "1"});
    const Crypto::PairingIds a = Crypto::pairingIds(QStringLiteral("NobodyAnswersPings00000000000001"));
    const Crypto::PairingIds b = Crypto::pairingIds(QStringLiteral("SomebodyAnswersPings000000000001"));
    // A computer whose socket answers the relay's pings stays; one whose socket does not is closed.
    Socket answering(relay.url("/mac", b.pair, b.key));
    ASSERT_EQ(answering.ws.state(), QAbstractSocket::ConnectedState);
    auto silent = rawClient(relay.port, relay.url("/mac", a.pair, a.key));
    ASSERT_TRUE(silent);
    bool pinged = false, closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        silent->read(100);
        for (const auto& m : silent->messages) {
            pinged = pinged || m.opcode == 0x9;
            closed = closed || m.opcode == 0x8;
        }
    }
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(closed) << "a socket that never answers a ping is let go";
    EXPECT_EQ(answering.ws.state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(answering.closed);

    // A connection that never finishes its request is dropped at the handshake deadline.
    QTcpSocket mute;
    mute.connectToHost(QHostAddress::LocalHost, relay.port);
    EXPECT_TRUE(waitUntil([&] { return mute.state() == QAbstractSocket::UnconnectedState; }, 10000));
}

namespace {

// Runs openssl with `args` in `dir`; true when it succeeded.
bool openssl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": " << p.readAll().toStdString();
        return false;
    }
    return true;
}

// A certificate for 127.0.0.1 named `name`, signed by the test's CA in `dir`.
bool makeServerCertificate(const QString& dir, const QString& name) {
    QFile ext(dir + "/san.ext");
    if (!ext.open(QIODevice::WriteOnly)) return false;
    ext.write(
        "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
        "extendedKeyUsage=serverAuth\n");
    ext.close();
    return openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         "server.key", "-out", "server.csr", "-subj", "/CN=" + name}) &&
           openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-days", "2", "-out", "server.pem", "-extfile", "san.ext"});
}

// The certificate a TLS connection to the relay is shown.
QString presentedName(quint16 port) {
    QSslSocket s;
    s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForEncrypted(10000)) return {};
    return s.peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0);
}

}  // namespace

TEST(RelayServer, TlsWithATestMadeCertificateReloadedOnSighup) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(
        openssl(dir.path(), {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                             "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Test relay CA"}));
    ASSERT_TRUE(makeServerCertificate(dir.path(), "first"));

    // This process trusts the test's CA alone; the system's store is not touched.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.setCaCertificates(QSslCertificate::fromPath(dir.filePath("ca.pem")));
    QSslConfiguration::setDefaultConfiguration(trusting);

    Relay relay({"--cert", dir.filePath("server.pem"), "--key", dir.filePath("server.key")});
    ASSERT_TRUE(relay.base.startsWith("wss://127.0.0.1:")) << relay.base.toStdString();
    relay.use();
    {
        Computer c(QStringLiteral("RelayServerOverTls00000000000001"), "tls:");
        ASSERT_TRUE(c.waitConnected());
        TestPhone phone(c.token);
        ASSERT_TRUE(phone.open(relay.phoneUrl(c.token)));
        EXPECT_EQ(ask(phone, "/metrics", 1), "tls:/metrics");
        EXPECT_EQ(presentedName(relay.port), "first");

        // A renewed certificate is taken on SIGHUP, without a restart.
        ASSERT_TRUE(makeServerCertificate(dir.path(), "renewed"));
        ::kill(pid_t(relay.proc->processId()), SIGHUP);
        EXPECT_TRUE(waitUntil([&] { return presentedName(relay.port) == "renewed"; }, 15000));
        EXPECT_EQ(ask(phone, "/control.json", 2), "tls:/control.json") << "the open session goes on";
        EXPECT_TRUE(c.host.connected());
    }
    QSslConfiguration::setDefaultConfiguration(before);
}

TEST(RelayServer, OneAddressHoldsOnlySoManyWebSockets) {
    // The computer's control socket, then a phone and the computer's socket for it: three.
    Relay relay({"--per-address", "3"});
    relay.use();
    Computer c(QStringLiteral("RelayServerPerAddress00000000001"), "limit:");
    ASSERT_TRUE(c.waitConnected());
    TestPhone first(c.token);
    ASSERT_TRUE(first.open(relay.phoneUrl(c.token)));
    EXPECT_EQ(ask(first, "/metrics", 1), "limit:/metrics");
    const Refusal second = refusedPhone(relay.phoneUrl(c.token), c.token);
    EXPECT_EQ(second.code, 4004);
    EXPECT_EQ(second.reason, "Too many connections from your address.");
    EXPECT_EQ(ask(first, "/metrics", 2), "limit:/metrics") << "the sessions there go on";
    // Once one goes, another may come.
    first.ws.close();
    ASSERT_TRUE(waitUntil([&] { return c.host.phones() == 0; }, 10000));
    TestPhone third(c.token);
    ASSERT_TRUE(third.open(relay.phoneUrl(c.token)));
    EXPECT_EQ(ask(third, "/metrics", 1), "limit:/metrics");
}

TEST(RelayServer, ServesThePhonePagesOwnFilesUnderItsPrefix) {
    Relay relay;
    const auto get = [&](const QByteArray& path) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, relay.port);
        s.write("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 10000);
        return s.readAll();
    };
    struct Row {
        const char* path;
        QByteArray start;
    };
    for (const Row& row : {Row{"/vorla/relay/phone", "HTTP/1.1 200 OK\r\nContent-Type: text/html"},
                           Row{"/vorla/relay/phone/app.js", "HTTP/1.1 200 OK\r\nContent-Type: text/javascript"},
                           Row{"/vorla/relay/phone/../mac", "HTTP/1.1 404"}, Row{"/phone", "HTTP/1.1 404"}}) {
        SCOPED_TRACE(row.path);
        const QByteArray answer = get(row.path);
        EXPECT_TRUE(answer.startsWith(row.start)) << answer.left(120).toStdString();
    }
}
