#include "app/RemoteWiring.h"
#include "app/Services.h"

#include "devmode/DevManager.h"
#include "platform/wayland/PortalLink.h"
#include "power/PowerManager.h"
#include "remote/RemotePage.h"
#include "remote/RemoteService.h"
#include "remote/push/PushAlerts.h"

#include <QPointer>

namespace RemoteWiring {

ScreenBackend screenBackendFor(DisplayBackend kind, Defaults& settings, QObject* owner) {
    if (kind == DisplayBackend::portal)
        return ScreenBackend::throughPortal(*new PortalLink(PortalLink::settingsOptions(settings), owner));
    return ScreenBackend::x11();
}

PageHost::HostedPage remotePage(RemoteService& remote) {
    QPointer<RemoteService> service(&remote);
    PageHost::HostedPage page;
    page.view = [service](Store& s, QWidget* parent) -> QWidget* {
        return service ? new RemotePage(s, *service, parent) : nullptr;
    };
    page.subtitle = [service](Store&) {
        return service && service->running() ? QStringLiteral("Serving on your network") : QStringLiteral("Disabled");
    };
    page.subtitleChanged = PageHost::watch(&remote, &RemoteService::runningChanged);
    return page;
}

void connectPeers(RemoteService& remote) {
    QObject::connect(&remote, &RemoteService::controlWatchChanged, &Services::devManager(), [](bool watching) {
        if (watching)
            Services::devManager().beginWatching();
        else
            Services::devManager().endWatching();
    });
    // Developer mode scans on its own while a phone may control: its findings
    // reach the control document as they come, not at the next pass.
    QObject::connect(&Services::devManager(), &DevManager::changed, &remote,
                     [r = &remote] { r->refreshControlDocument(); });
    PushAlerts* alerts = &remote.alerts();
    QObject::connect(&Services::powerManager(), &PowerManager::sessionEnded, alerts, [alerts](const QString& reason) {
        alerts->send(QStringLiteral("awake"), QStringLiteral("Keep awake ended"), reason, PushAlerts::kTimeout);
    });
}

}  // namespace RemoteWiring
