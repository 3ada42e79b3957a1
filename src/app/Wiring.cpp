#include "app/Wiring.h"

#include "app/AppDelegate.h"

#include "devmode/DevManager.h"
#include "devmode/DevPage.h"
#include "metrics/Store.h"
#include "pages/PageHost.h"
#include "power/PowerManager.h"
#include "power/PowerPage.h"
#include "remote/PushAlerts.h"
#include "remote/RemotePage.h"
#include "remote/RemoteServer.h"
#include "updater/UpdateCard.h"
#include "updater/Updater.h"

void Wiring::connectSubsystems(Store& store) {
    auto server = std::make_unique<RemoteServer>();
    QObject::connect(server.get(), &RemoteServer::controlWatchChanged, &DevManager::shared(), [](bool watching) {
        if (watching) DevManager::shared().beginWatching();
        else DevManager::shared().endWatching();
    });
    store.installServer(std::move(server));
    PushAlerts::shared().setStore(&store);
    QObject::connect(&store, &Store::passFinished, &PushAlerts::shared(), [&store] { PushAlerts::shared().check(store); });
    QObject::connect(&PowerManager::shared(), &PowerManager::sessionEnded, &PushAlerts::shared(),
                     [](const QString& reason) {
                         PushAlerts::shared().send(QStringLiteral("awake"), QStringLiteral("Keep awake ended"), reason,
                                                   PushAlerts::kTimeout);
                     });

    // The window's parts that belong to other subsystems; their pages and the
    // Update card join when those subsystems register them.
    PageHost& host = PageHost::shared();
    PageHost::HostedPage power;
    power.view = [](Store& s, QWidget* parent) -> QWidget* { return new PowerPage(s, PowerManager::shared(), parent); };
    power.subtitle = [](Store&) {
        return PowerManager::shared().active ? QStringLiteral("Keeping your Mac awake")
                                             : QStringLiteral("Sleeping normally");
    };
    power.subtitleChanged = PageHost::watch(&PowerManager::shared(), &PowerManager::willChange);
    host.registerPage(Page::power, power);
    host.registerPage(Page::developer, devPageHosting(DevManager::shared()));
    PageHost::HostedPage remote;
    remote.view = [](Store& s, QWidget* parent) -> QWidget* { return new RemotePage(s, parent); };
    host.registerPage(Page::remote, remote);
    host.setUpdateBadge({[] { return Updater::shared().updateAvailable(); },
                         PageHost::watch(&Updater::shared(), &Updater::changed)});
    host.setUpdateCard([](QWidget* parent) { return new UpdateCard(Updater::shared(), parent); });
    // The replacement waits for this process to end; the quit asks first while lid-closed mode is on.
    QObject::connect(&Updater::shared(), &Updater::quitRequested, &AppDelegate::shared(),
                     [] { AppDelegate::shared().requestQuit(); }, Qt::QueuedConnection);
}
