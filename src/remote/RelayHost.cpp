#include "remote/RelayHost.h"

RelayHost& RelayHost::shared() {
    static RelayHost* instance = new RelayHost();
    return *instance;
}

void RelayHost::apply(bool, const QString&, int) {}
