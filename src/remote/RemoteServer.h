#pragma once
// The local HTTP server that the store owns. The five guarded fields are read
// on the server's own thread when a request arrives, so every writer holds `lock`.
//
// Installed into the store at start-up (Store::installServer); the store
// hands it the metrics document after every pass while it listens.

#include "metrics/RemoteEndpoint.h"

#include <QMap>
#include <QObject>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QTcpServer;

class RemoteServer : public QObject, public RemoteEndpoint {
    Q_OBJECT
public:
    using ActionHandler = std::function<void(const QString& action, const QMap<QString, QString>& params)>;

    RemoteServer();
    ~RemoteServer() override;

    // Cancels any current listener and listens on `port`; true when listening.
    bool start(quint16 port) override;
    void stop() override;
    bool hasListener() const override;

    // Stores the metrics document and, while "remoteControl" is on, a fresh
    // control document, each under the lock.
    void takeDocuments(const QString& metricsJson) override;
    // Control is allowed while the server runs and "remoteControl" is on: hands
    // over the flag, the pairing code and the action handler under the lock,
    // then turns screen sharing and the relay on or off to match.
    void applyRemoteControl(Store& store) override;
    // True while control is allowed: one developer-mode watch is held for it.
    bool controlWatching() const { return m_watching; }

    // Answers a request that arrived through the relay as this server would.
    std::tuple<int, QString, QString> serve(const QString& method, const QString& path,
                                            const QMap<QString, QString>& query);

    QMutex lock;
    QString json = QStringLiteral("{}");
    QString controlJSON = QStringLiteral("{}");
    bool allowControl = false;
    QString token;
    ActionHandler onAction;

signals:
    // Control became allowed (true) or not (false): start or end the watch.
    void controlWatchChanged(bool watching);

private:
    std::unique_ptr<QTcpServer> m_listener;
    bool m_watching = false;
};
