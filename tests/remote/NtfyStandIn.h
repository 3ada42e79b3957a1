#pragma once
// An ntfy server on 127.0.0.1 for tests: it keeps every request it receives
// (line, headers, body) and answers each with the status and body set, or
// holds the answers until `release` while `hold` is set.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

class NtfyStandIn {
public:
    struct Request {
        QByteArray line;
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    NtfyStandIn() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] { read(s, *buffer); });
            }
        });
    }

    QString topic(const QString& name = QStringLiteral("vorla-alerts")) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(name);
    }

    // Answers what is held.
    void release() {
        hold = false;
        for (const QPointer<QTcpSocket>& s : std::exchange(held, {}))
            if (s) answer(s);
    }

    QTcpServer server;
    QList<Request> requests;
    int status = 200;
    // Statuses for the next requests, in order, before `status` applies.
    QList<int> nextStatuses;
    QByteArray answerBody = R"({"id":"x","event":"message"})";
    bool hold = false;
    QList<QPointer<QTcpSocket>> held;

private:
    void read(QTcpSocket* s, QByteArray& buffer) {
        buffer += s->readAll();
        const int end = int(buffer.indexOf("\r\n\r\n"));
        if (end < 0) return;
        Request r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        r.line = lines.value(0).trimmed();
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = int(lines[i].indexOf(':'));
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = r.headers.value("content-length").toInt();
        if (buffer.size() < end + 4 + length) return;
        r.body = buffer.mid(end + 4, length);
        buffer.clear();
        requests << r;
        if (hold)
            held << QPointer<QTcpSocket>(s);
        else
            answer(s);
    }
    void answer(QTcpSocket* s) {
        const int code = nextStatuses.isEmpty() ? status : nextStatuses.takeFirst();
        s->write("HTTP/1.1 " + QByteArray::number(code) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(answerBody.size()) + "\r\nConnection: close\r\n\r\n" + answerBody);
        s->disconnectFromHost();
    }
};
