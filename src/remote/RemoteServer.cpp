#include "remote/RemoteServer.h"

#include <QTcpServer>

RemoteServer::RemoteServer() = default;
RemoteServer::~RemoteServer() = default;

bool RemoteServer::start(quint16 port) {
    m_listener.reset();
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress::Any, port)) return false;
    m_listener = std::move(server);
    return true;
}

void RemoteServer::stop() { m_listener.reset(); }

bool RemoteServer::hasListener() const { return m_listener != nullptr; }

std::tuple<int, QString, QString> RemoteServer::serve(const QString&, const QString&, const QMap<QString, QString>&) {
    return {500, QStringLiteral("text/plain"), QString()};
}
