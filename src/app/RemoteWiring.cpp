// How the remote settings reach the server, screen sharing and the relay
// while Vorla runs.
#include "app/RemoteWiring.h"

#include "metrics/Store.h"
#include "platform/Defaults.h"

#include <QStringList>
#include <QTimer>
#include <memory>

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
            store.serveRemoteAsSet();
        });
    });
}
