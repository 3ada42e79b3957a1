#include "remote/PushAlerts.h"

PushAlerts& PushAlerts::shared() {
    static PushAlerts* instance = new PushAlerts();
    return *instance;
}

void PushAlerts::observe() {
    if (m_observing) return;
    m_observing = true;
}

void PushAlerts::check(Store&) {}
