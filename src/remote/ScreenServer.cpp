#include "remote/ScreenServer.h"

ScreenServer& ScreenServer::shared() {
    static ScreenServer* instance = new ScreenServer();
    return *instance;
}

void ScreenServer::apply(bool, const QString&, int) {}
