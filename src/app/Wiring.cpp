#include "app/Wiring.h"

#include "devmode/DevManager.h"
#include "metrics/Store.h"
#include "remote/PushAlerts.h"
#include "remote/RemoteServer.h"

void Wiring::connectSubsystems(Store& store) {
    auto server = std::make_unique<RemoteServer>();
    QObject::connect(server.get(), &RemoteServer::controlWatchChanged, &DevManager::shared(), [](bool watching) {
        if (watching) DevManager::shared().beginWatching();
        else DevManager::shared().endWatching();
    });
    store.installServer(std::move(server));
    QObject::connect(&store, &Store::passFinished, &PushAlerts::shared(), [&store] { PushAlerts::shared().check(store); });
}
