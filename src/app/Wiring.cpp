#include "app/Wiring.h"
#include "app/Services.h"

#include "app/AppDelegate.h"

#include "app/RemoteWiring.h"
#include "devmode/DevManager.h"
#include "devmode/DevPage.h"
#include "metrics/Store.h"
#include "ui/PageHost.h"
#include "power/PowerManager.h"
#include "power/PowerPage.h"
#include "remote/http/RemoteActions.h"
#include "updater/UpdateCard.h"
#include "updater/Updater.h"

#include <csignal>

namespace {
// Remote actions reach keep awake and developer mode through the same
// operations as the Power and Developer pages.
void connectRemoteActions() {
    RemoteActions::Hooks h;
    h.awakeActive = [] { return Services::powerManager().keptAwake(); };
    h.awakeWanted = [] { return Services::powerManager().active(); };
    h.awakeRemaining = [] { return Services::powerManager().remaining(); };
    h.awakeSetDuration = [](std::optional<double> s) { Services::powerManager().setDuration(s); };
    h.awakeStart = [] { Services::powerManager().start(); };
    h.awakeStop = [] { Services::powerManager().stop(); };
    h.awakeExtend = [](double s) { Services::powerManager().extend(s); };
    h.devState = [] {
        const DevManager& dm = Services::devManager();
        RemoteActions::DevState state;
        for (const DevItem& item : dm.items)
            state.items.push_back(
                {item.id, item.name, devKindTitle(item.kind), item.cpu(), item.ramMB(), item.paused()});
        for (const HibernatedItem& h : dm.hibernated) state.hibernated.push_back({h.id, h.name});
        state.anyPaused = dm.anyFrozenOrHibernated();
        return state;
    };
    h.dev = [](RemoteActions::DevOp op, const QString& id) {
        DevManager& dm = Services::devManager();
        using Op = RemoteActions::DevOp;
        if (op == Op::resumeAll) return dm.resumeAll();
        if (op == Op::wakeHibernated) {
            for (const HibernatedItem& h : dm.hibernated)
                if (h.id == id) return (void)dm.wake(h);
            return;
        }
        const auto it = std::find_if(dm.items.begin(), dm.items.end(), [&](const DevItem& i) { return i.id == id; });
        if (it == dm.items.end()) return;
        const DevItem item = *it;
        switch (op) {
        case Op::pause: dm.pause(item); break;
        case Op::resume:
            dm.signal(item.procs, SIGCONT);
            dm.scan();
            break;
        case Op::hibernate: (void)dm.hibernate(item); break;
        case Op::quit: (void)dm.quit(item); break;
        case Op::wakeLive: dm.wake(item); break;
        default: break;
        }
    };
    RemoteActions::setHooks(std::move(h));
}
}  // namespace

void Wiring::connectSubsystems(RemoteService& remote) {
    connectRemoteActions();
    RemoteWiring::connectPeers(remote);

    // The window's parts that belong to other subsystems; their pages and the
    // Update card join when those subsystems register them.
    PageHost& host = PageHost::shared();
    PageHost::HostedPage power;
    power.view = [](Store& s, QWidget* parent) -> QWidget* {
        return new PowerPage(s, Services::powerManager(), parent);
    };
    power.subtitle = [](Store&) {
        const PowerManager& pm = Services::powerManager();
        if (pm.notKeptAwake()) return QStringLiteral("Not keeping your computer awake");
        return pm.active() ? QStringLiteral("Keeping your computer awake") : QStringLiteral("Sleeping normally");
    };
    power.subtitleChanged = PageHost::watch(&Services::powerManager(), &PowerManager::willChange);
    host.registerPage(Page::power, power);
    host.registerPage(Page::developer, devPageHosting(Services::devManager()));
    host.registerPage(Page::remote, RemoteWiring::remotePage(remote));
    host.setUpdateBadge(
        {[] { return Updater::shared().updateAvailable(); }, PageHost::watch(&Updater::shared(), &Updater::changed)});
    host.setUpdateCard([](QWidget* parent) { return new UpdateCard(Updater::shared(), parent); });
    // The replacement waits for this process to end; the quit asks first while lid-closed mode is on.
    QObject::connect(
        &Updater::shared(), &Updater::quitRequested, &AppDelegate::shared(),
        [] { AppDelegate::shared().requestQuit(); }, Qt::QueuedConnection);
}
