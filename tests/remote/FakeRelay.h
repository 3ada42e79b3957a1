#pragma once
// A relay written for tests: a WebSocket server on 127.0.0.1 that keeps the
// Mac's control and data sockets, and pairs a phone that connects to it with
// this computer's data socket of the session it announces for that phone.

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <gtest/gtest.h>

namespace remotetest {

struct FakeRelay {
    QWebSocketServer server{"fake relay", QWebSocketServer::NonSecureMode};
    QList<QWebSocket*> controls;
    QMap<QString, QWebSocket*> data;           // by session id
    QMap<QString, QWebSocket*> phones;         // by session id
    QMap<QString, QList<QByteArray>> waiting;  // a phone's bytes before this computer's socket came
    QList<QByteArray> fromMac;                 // binary messages on data sockets, in order
    QElapsedTimer sinceControl;
    std::function<void(QWebSocket*)> onControl;
    int phoneCount = 0;

    FakeRelay() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* s = server.nextPendingConnection()) {
                const QString path = s->requestUrl().path();
                if (path == "/vorla/relay/mac") {
                    controls << s;
                    sinceControl.start();
                    if (onControl) onControl(s);
                } else if (path.startsWith("/vorla/relay/mac/")) {
                    const QString sid = path.mid(17);
                    data.insert(sid, s);
                    QObject::connect(s, &QWebSocket::binaryMessageReceived, [this, sid](const QByteArray& b) {
                        fromMac << b;
                        if (QWebSocket* phone = phones.value(sid)) phone->sendBinaryMessage(b);
                    });
                    for (const QByteArray& b : waiting.take(sid)) s->sendBinaryMessage(b);
                } else if (path == "/vorla/relay/phone") {
                    phonePaired(s);
                }
            }
        });
        qputenv("VORLA_RELAY_BASE", base().toUtf8());
    }
    ~FakeRelay() {
        // Accepted sockets belong to whoever takes them.
        qDeleteAll(controls);
        qDeleteAll(data);
        qDeleteAll(phones);
        qunsetenv("VORLA_RELAY_BASE");
    }
    QString base() const { return QString("ws://127.0.0.1:%1/vorla/relay").arg(server.serverPort()); }
    QUrl phoneUrl() const { return QUrl(base() + "/phone"); }
    void announce(const QString& sid) {
        controls.last()->sendTextMessage(QJsonDocument(QJsonObject{{"sid", sid}}).toJson(QJsonDocument::Compact));
    }

private:
    void phonePaired(QWebSocket* s) {
        const QString sid = QString("phoneSession%1").arg(++phoneCount, 4, 10, QChar('0'));
        phones.insert(sid, s);
        QObject::connect(s, &QWebSocket::binaryMessageReceived, [this, sid](const QByteArray& b) {
            if (QWebSocket* mac = data.value(sid))
                mac->sendBinaryMessage(b);
            else
                waiting[sid] << b;
        });
        if (!controls.isEmpty()) announce(sid);
    }
};

}  // namespace remotetest
