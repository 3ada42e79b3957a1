#pragma once
// The paired phone as tests play it, straight to the screen server or
// through a relay.

#include "TestUtil.h"

#include "platform/Crypto.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <vector>

namespace remotetest {

// The paired phone: seals with its own label, opens the server's boxes and
// checks that their numbers only grow.
class TestPhone : public QObject {
public:
    explicit TestPhone(const QString& token) : crypto(token) {
        clock.start();
        connect(&ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& box) {
            const auto m = crypto.open(box, ScreenCrypto::Dir::mac);
            if (!m) {
                ++unreadable;
                return;
            }
            if (m->seq <= lastSeq) ++outOfOrder;
            lastSeq = m->seq;
            received.push_back(*m);
            receivedAt.push_back(clock.elapsed());
        });
        connect(&ws, &QWebSocket::disconnected, this, [this] {
            closed = true;
            closeCode = ws.closeCode();
            closeReason = ws.closeReason();
        });
        connect(&alive, &QTimer::timeout, this, [this] { sendRaw(ScreenCrypto::Kind::beat, ++seq, {}); });
    }
    // Signs of life while the test waits, so a slow machine never runs into
    // the (shortened) silence limit.
    void keepAlive(bool on) { on ? alive.start(100) : alive.stop(); }
    bool open(quint16 port) { return open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))); }
    bool open(const QUrl& url) {
        ws.open(url);
        bool failed = false;
        QMetaObject::Connection c = connect(&ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                                            [&failed] { failed = true; });
        waitUntil([&] { return ws.state() == QAbstractSocket::ConnectedState || failed; }, 15000);
        disconnect(c);
        return ws.state() == QAbstractSocket::ConnectedState;
    }
    void sendRaw(ScreenCrypto::Kind kind, quint64 seq, const QByteArray& payload,
                 ScreenCrypto::Dir dir = ScreenCrypto::Dir::phone) {
        ws.sendBinaryMessage(crypto.seal(kind, seq, payload, dir));
    }
    void control(const QJsonObject& obj) {
        sendRaw(ScreenCrypto::Kind::control, ++seq, QJsonDocument(obj).toJson(QJsonDocument::Compact));
    }
    void hello(const QJsonObject& extra = {}) {
        QJsonObject h = extra;
        h["t"] = "hello";
        control(h);
    }
    std::vector<ScreenCrypto::Opened> of(ScreenCrypto::Kind kind) const {
        std::vector<ScreenCrypto::Opened> out;
        for (const auto& m : received)
            if (m.kind == kind) out.push_back(m);
        return out;
    }
    bool waitFor(ScreenCrypto::Kind kind, size_t count = 1, int ms = 15000) {
        return waitUntil([&] { return of(kind).size() >= count; }, ms);
    }
    bool waitClosed(int ms = 15000) {
        return waitUntil([this] { return closed; }, ms);
    }

    ScreenCrypto crypto;
    QWebSocket ws;
    QTimer alive;
    quint64 seq = 0;
    quint64 lastSeq = 0;
    int unreadable = 0;
    int outOfOrder = 0;
    bool closed = false;
    // How the server ended the connection: 1006 (abnormal) when it was cut
    // without a close frame.
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
    QString closeReason;
    std::vector<ScreenCrypto::Opened> received;
    QElapsedTimer clock;
    std::vector<qint64> receivedAt;  // ms on `clock`, beside each of `received`
};

}  // namespace remotetest
