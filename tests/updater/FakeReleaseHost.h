#pragma once
// A release host on 127.0.0.1 for the updater's tests: answers GET requests
// from a table of paths, one request per connection, and counts what it was
// asked.

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class FakeReleaseHost : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool announceLength = true;
        qint64 claimedLength = -1;  // announced instead of the body's length (a transfer cut short)
        bool silent = false;        // the connection is taken and nothing is ever sent
    };

    FakeReleaseHost() {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) serve(s);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QString url(const QString& path) const { return base() + path; }

    void set(const QString& path, Answer answer) { m_routes[path] = std::move(answer); }
    void set(const QString& path, int status, const QByteArray& body) {
        m_routes[path] = Answer{status, body, {}, true};
    }
    void redirect(const QString& path, const QString& to) {
        m_routes[path] = Answer{302, {}, {{"Location", to.toUtf8()}}, true};
    }

    int hits(const QString& path) const { return m_hits.value(path); }
    QStringList paths() const { return m_order; }
    QHash<QByteArray, QByteArray> lastHeaders() const { return m_lastHeaders; }

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            const QString target = QString::fromLatin1(first.value(1));
            m_lastHeaders.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    m_lastHeaders[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            const QString path =
                QUrl(target).path() + (QUrl(target).hasQuery() ? "?" + QUrl(target).query() : QString());
            m_hits[path] += 1;
            m_order << path;
            const Answer a = m_routes.value(path, Answer{404, "{\"message\":\"Not Found\"}", {}, true});
            if (a.silent) return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
            for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
            if (a.announceLength)
                out += "Content-Length: " + QByteArray::number(a.claimedLength >= 0 ? a.claimedLength : a.body.size()) +
                       "\r\n";
            out += "\r\n" + a.body;
            socket->write(out);
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QHash<QString, Answer> m_routes;
    QHash<QString, int> m_hits;
    QStringList m_order;
    QHash<QByteArray, QByteArray> m_lastHeaders;
};
