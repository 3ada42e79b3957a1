#include "updater/Updater.h"

#include "platform/AppVersion.h"

Updater& Updater::shared() {
    static Updater* instance = new Updater();
    return *instance;
}

void Updater::autoCheckIfNeeded() {}
bool Updater::updateAvailable() const { return false; }
QString Updater::currentVersion() { return AppVersion::version(); }
QString Updater::currentBuild() { return AppVersion::build(); }
