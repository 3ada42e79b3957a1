// How the remote settings reach the server, screen sharing and the relay, and
// what the server takes from each sampling pass.
#include "remote/RemoteWiring.h"

#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "remote/RelayHost.h"
#include "remote/RemoteActions.h"
#include "remote/RemoteServer.h"
#include "remote/ReplayGuard.h"
#include "remote/ScreenServer.h"

#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <memory>

void RemoteServer::takeDocuments(const QString& metricsJson) {
    setMetricsDocument(metricsJson);
    if (Defaults::shared().flag(Settings::Key::RemoteControl)) setControlDocument(RemoteActions::controlJSON());
}

void RemoteServer::applyRemoteControl(Store& store) {
    auto& d = Defaults::shared();
    const bool allowed = store.remoteRunning() && d.flag(Settings::Key::RemoteControl);
    const QString code = store.remoteToken();
    {
        QMutexLocker guard(&m_lock);
        // Boxes sealed under an old code no longer open: their nonces can go.
        if (m_token != code) ReplayGuard::shared().clear();
        m_allowControl = allowed;
        m_token = code;
        // Requests arrive on the server's thread; actions run on the main thread.
        QPointer<RemoteServer> self(this);
        m_onAction = [self](const QString& action, const QMap<QString, QString>& params) {
            QMetaObject::invokeMethod(self.data(), [action, params] { RemoteActions::perform(action, params); },
                                      Qt::QueuedConnection);
        };
    }
    const int screenPort = remotePortSetting() + 1;
    // After port 65535 there is no port for the screen: no screen sharing then
    // (the Remote page says why) rather than a listener that cannot be made.
    const bool screenPortExists = screenPort <= 65535;
    ScreenServer::shared().apply(allowed && screenPortExists && d.flag(Settings::Key::RemoteScreen), code, screenPort);
    RelayHost::shared().setHandler([this](const QString& method, const QString& path,
                                          const QMap<QString, QString>& query) { return serve(method, path, query); });
    RelayHost::shared().apply(allowed && d.flag(Settings::Key::RemoteRelay), code, screenPort);
    if (allowed != m_watching) {
        m_watching = allowed;
        emit controlWatchChanged(allowed);
    }
}

void RemoteWiring::serveAsSet(Store& store) {
    RemoteEndpoint& server = store.server();
    const int port = remotePortSetting();
    if (!Defaults::shared().flag(Settings::Key::RemoteOn)) server.stop();
    else if (!server.hasListener() || server.port() != port) server.start(port);
    const bool running = server.hasListener();
    if (running != store.remoteRunning()) store.setRemoteRunning(running);
    store.setNeeds(running ? remoteNeed : Need(), QStringLiteral("remote"));
    store.applyRemoteControl();
}

void RemoteWiring::followSettings(Store& store) {
    using Settings::Key;
    static const QStringList keys = [] {
        QStringList names;
        for (Key k : {Key::RemoteOn, Key::RemotePort, Key::RemoteToken, Key::RemoteControl, Key::RemoteScreen,
                      Key::RemoteRelay})
            names << Settings::name(k);
        return names;
    }();
    // Deferred: the page's own switches have applied already by then (so this
    // finds nothing to do), and a file edit that moved several keys applies once.
    auto pending = std::make_shared<bool>(false);
    QObject::connect(&Defaults::shared(), &Defaults::changed, &store, [&store, pending](const QString& key) {
        if (*pending || !keys.contains(key)) return;
        *pending = true;
        QTimer::singleShot(0, &store, [&store, pending] {
            *pending = false;
            serveAsSet(store);
        });
    });
}
