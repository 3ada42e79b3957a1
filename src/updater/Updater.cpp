#include "updater/Updater.h"

Updater& Updater::shared() {
    static Updater* instance = new Updater();
    return *instance;
}

void Updater::autoCheckIfNeeded() {}
bool Updater::updateAvailable() const { return false; }
QString Updater::currentVersion() { return QStringLiteral(VORLA_VERSION); }
QString Updater::currentBuild() { return QStringLiteral("1"); }
