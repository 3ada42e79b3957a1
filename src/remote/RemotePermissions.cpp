// Kept apart from the page: Xlib's macros (Bool, Status, None) clash with Qt names.
#include "remote/RemotePage.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

RemotePage::Permissions RemotePage::probePermissions() {
    Permissions out;
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    out.capture = !wayland;
    int event = 0, error = 0, major = 0, minor = 0;
    out.input = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return out;
}
