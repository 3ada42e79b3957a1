#pragma once
// The local HTTP server that the store owns. The five guarded fields are read
// on the server's own thread when a request arrives, so every writer holds `lock`.

#include <QMap>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QTcpServer;

class RemoteServer {
public:
    using ActionHandler = std::function<void(const QString& action, const QMap<QString, QString>& params)>;

    RemoteServer();
    ~RemoteServer();

    // Cancels any current listener and listens on `port`; true when listening.
    bool start(quint16 port);
    void stop();
    bool hasListener() const;

    static std::optional<QString> newToken();   // 32 characters, none when the random source fails

    // Answers a request that arrived through the relay as this server would.
    std::tuple<int, QString, QString> serve(const QString& method, const QString& path,
                                            const QMap<QString, QString>& query);

    QMutex lock;
    QString json = QStringLiteral("{}");
    QString controlJSON = QStringLiteral("{}");
    bool allowControl = false;
    QString token;
    ActionHandler onAction;

private:
    std::unique_ptr<QTcpServer> m_listener;
};
