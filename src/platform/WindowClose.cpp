#include "platform/WindowClose.h"

#include <QFile>
#include <QVector>

// Xlib last: its macros (Status, Bool, None) clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace WindowClose {
namespace {
QVector<unsigned long> longs(Display* dpy, Window w, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QVector<unsigned long> out;
    if (XGetWindowProperty(dpy, w, prop, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) out.append(v[i]);
    }
    if (data) XFree(data);
    return out;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }
}  // namespace

int closeWindowsOf(const QSet<qint32>& pids, const QString& display) {
    if (pids.isEmpty()) return 0;
    const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : QFile::encodeName(display);
    if (name.isEmpty()) return 0;
    Display* dpy = XOpenDisplay(name.constData());
    if (!dpy) return 0;
    // A window may go away while it is read; that is no fault.
    const auto oldHandler = XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(dpy);
    const Atom netClientList = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    const Atom netSupported = XInternAtom(dpy, "_NET_SUPPORTED", False);
    const Atom netClose = XInternAtom(dpy, "_NET_CLOSE_WINDOW", False);
    const Atom netPid = XInternAtom(dpy, "_NET_WM_PID", False);
    const Atom wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);

    const bool wmCloses = longs(dpy, root, netSupported, XA_ATOM).contains(netClose);
    QVector<unsigned long> windows = longs(dpy, root, netClientList, XA_WINDOW);
    if (windows.isEmpty()) {
        // No window manager keeps a client list: the root's children are the windows.
        Window r = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy, root, &r, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) windows.append(children[i]);
            if (children) XFree(children);
        }
    }
    int asked = 0;
    for (unsigned long w : windows) {
        const auto pid = longs(dpy, w, netPid, XA_CARDINAL);
        if (pid.isEmpty() || !pids.contains(qint32(pid.front()))) continue;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.format = 32;
        ev.xclient.window = w;
        if (wmCloses) {
            ev.xclient.message_type = netClose;
            ev.xclient.data.l[0] = CurrentTime;
            ev.xclient.data.l[1] = 2;  // source: a pager or tool acting for the user
            XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        } else {
            const auto protocols = longs(dpy, w, wmProtocols, XA_ATOM);
            if (!protocols.contains(wmDelete)) continue;
            ev.xclient.message_type = wmProtocols;
            ev.xclient.data.l[0] = long(wmDelete);
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, w, False, NoEventMask, &ev);
        }
        ++asked;
    }
    XSync(dpy, False);
    XSetErrorHandler(oldHandler);
    XCloseDisplay(dpy);
    return asked;
}

}  // namespace WindowClose
