// How the remote settings reach the server, screen sharing and the relay, and
// what the server takes from each sampling pass.
#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "remote/RelayHost.h"
#include "remote/RemoteActions.h"
#include "remote/RemoteServer.h"
#include "remote/ReplayGuard.h"
#include "remote/ScreenServer.h"

#include <QMutexLocker>
#include <QPointer>

void RemoteServer::takeDocuments(const QString& metricsJson) {
    {
        QMutexLocker guard(&lock);
        json = metricsJson;
    }
    if (Defaults::shared().flag(Settings::Key::RemoteControl)) {
        const QString control = RemoteActions::controlJSON();
        QMutexLocker guard(&lock);
        controlJSON = control;
    }
}

void RemoteServer::applyRemoteControl(Store& store) {
    auto& d = Defaults::shared();
    const bool allowed = store.remoteRunning() && d.flag(Settings::Key::RemoteControl);
    const QString code = store.remoteToken();
    {
        QMutexLocker guard(&lock);
        // Boxes sealed under an old code no longer open: their nonces can go.
        if (token != code) ReplayGuard::shared().clear();
        allowControl = allowed;
        token = code;
        // Requests arrive on the server's thread; actions run on the main thread.
        QPointer<RemoteServer> self(this);
        onAction = [self](const QString& action, const QMap<QString, QString>& params) {
            QMetaObject::invokeMethod(self.data(), [action, params] { RemoteActions::perform(action, params); },
                                      Qt::QueuedConnection);
        };
    }
    const int screenPort = remotePortSetting() + 1;
    ScreenServer::shared().apply(allowed && d.flag(Settings::Key::RemoteScreen), code, screenPort);
    RelayHost::shared().setHandler([this](const QString& method, const QString& path,
                                          const QMap<QString, QString>& query) { return serve(method, path, query); });
    RelayHost::shared().apply(allowed && d.flag(Settings::Key::RemoteRelay), code, screenPort);
    if (allowed != m_watching) {
        m_watching = allowed;
        emit controlWatchChanged(allowed);
    }
}
