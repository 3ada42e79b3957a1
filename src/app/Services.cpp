#include "app/Services.h"

#include "devmode/DevManager.h"
#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "platform/Inhibitors.h"
#include "platform/PowerBackend.h"
#include "platform/SystemPoll.h"
#include "platform/WindowClose.h"
#include "power/PowerManager.h"

#include <QDBusConnection>

namespace Services {
Store& store() {
    static Store* instance = new Store(Defaults::shared());
    return *instance;
}

DevManager& devManager() {
    static DevManager* instance = [] {
        DevManager::Options o;
        o.closeWindows = [](const QSet<qint32>& pids) { return WindowClose::closeWindowsOf(pids) > 0; };
        o.gpuProcs = [] { return store().gpuProcs(); };
        return new DevManager(Defaults::shared(), o);
    }();
    return *instance;
}

PowerManager& powerManager() {
    static PowerManager* instance = [] {
        PowerManager::Options options;
        if (systemPollOff()) {
            const QDBusConnection none(QStringLiteral("vorla-no-system-poll"));
            options.inhibitors = std::make_shared<Inhibitors>(none, none);
            options.readAtStart = false;
            options.lidControl = false;
        } else {
            options.onAC = [] { return PowerBackend::onAC(QStringLiteral("/sys/class/power_supply")); };
        }
        return new PowerManager(Defaults::shared(), store(), options);
    }();
    return *instance;
}
}  // namespace Services
