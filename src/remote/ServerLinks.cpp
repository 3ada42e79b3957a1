// How the store's server reaches screen sharing and the relay: kept apart
// from the server itself, whose HTTP side builds on its own (fuzz targets).
#include "remote/http/RemoteServer.h"

#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "remote/http/RemoteActions.h"
#include "remote/relay/RelayHost.h"
#include "remote/relay/ReplayGuard.h"
#include "remote/screen/ScreenServer.h"

#include <QMutexLocker>
#include <QPointer>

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
