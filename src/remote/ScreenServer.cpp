#include "remote/ScreenServer.h"

ScreenServer& ScreenServer::shared() {
    static ScreenServer* instance = new ScreenServer();
    return *instance;
}

void ScreenServer::apply(bool, const QString&, int) {}

bool ScreenServer::running() const { return false; }
QString ScreenServer::problem() const { return {}; }
QString ScreenServer::viewerName() const { return {}; }
void ScreenServer::disconnectViewer() {}
