#include "platform/DisplayBackend.h"

DisplayBackend displayBackendFor(const QProcessEnvironment& env) {
    if (env.value(QStringLiteral("XDG_SESSION_TYPE"))
            .trimmed()
            .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return DisplayBackend::portal;
    if (!env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) return DisplayBackend::portal;
    return DisplayBackend::x11;
}

DisplayBackend displayBackend() { return displayBackendFor(QProcessEnvironment::systemEnvironment()); }
