#include "platform/x11/ScreenAccess.h"

#include "platform/DisplayBackend.h"

#include <QString>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

ScreenAccess::Access ScreenAccess::probe() {
    Access out;
    const bool wayland = displayBackend() == DisplayBackend::portal;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    out.capture = !wayland;
    int event = 0, error = 0, major = 0, minor = 0;
    out.input = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return out;
}
