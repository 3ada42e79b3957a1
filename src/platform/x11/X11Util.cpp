#include "platform/x11/X11Util.h"

#include "platform/Log.h"

#include <QByteArray>
#include <QMutex>
#include <QtGlobal>
#include <atomic>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

namespace {
thread_local int t_errors = 0;

int onXError(Display* dpy, XErrorEvent* e) {
    ++t_errors;
    char text[160] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    qCDebug(lcRemote) << "X error" << text << "request" << e->request_code << "." << e->minor_code;
    return 0;
}
}  // namespace

namespace X11Util {

bool isWaylandSession() {
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

void installErrorHandler() {
    static std::atomic<bool> done = false;
    if (!done.exchange(true)) XSetErrorHandler(onXError);
}

bool checked(Display* dpy, const std::function<void()>& request) {
    XSync(dpy, False);
    const int before = t_errors;
    request();
    XSync(dpy, False);
    return t_errors == before;
}

QRect primaryMonitor(Display* dpy) {
    const int screen = DefaultScreen(dpy);
    QRect whole(0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
    int base = 0, err = 0;
    if (!XRRQueryExtension(dpy, &base, &err)) return whole;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, RootWindow(dpy, screen), True, &count);
    if (!monitors) return whole;
    QRect chosen;
    for (int i = 0; i < count; ++i) {
        const QRect r(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
        if (monitors[i].primary || chosen.isEmpty()) chosen = r;
        if (monitors[i].primary) break;
    }
    XRRFreeMonitors(monitors);
    chosen = chosen.intersected(whole);
    return chosen.isEmpty() ? whole : chosen;
}

bool displayAsleep(Display* dpy) {
    int ev = 0, err = 0;
    if (!DPMSQueryExtension(dpy, &ev, &err) || !DPMSCapable(dpy)) return false;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(dpy, &level, &enabled)) return false;
    return enabled && level != DPMSModeOn;
}

void wakeDisplay(Display* dpy) {
    int ev = 0, err = 0;
    if (DPMSQueryExtension(dpy, &ev, &err)) DPMSForceLevel(dpy, DPMSModeOn);
    XResetScreenSaver(dpy);
    XFlush(dpy);
}

}  // namespace X11Util
