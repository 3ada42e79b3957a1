#include "OwnXServer.h"
#include "platform/WindowClose.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

Window makeWindow(Display* dpy, long pid, bool deletable) {
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (deletable) {
        Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(dpy, w, &del, 1);
    }
    XMapWindow(dpy, w);
    return w;
}
}  // namespace

TEST(WindowClose, AsksTheWindowsOfTheGivenProcessesToClose) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "no Xvfb";
    OwnXServer x;
    ASSERT_FALSE(x.display().isEmpty());
    Display* dpy = XOpenDisplay(x.display().toLocal8Bit().constData());
    ASSERT_TRUE(dpy);
    const Window mine = makeWindow(dpy, 4001, true);
    makeWindow(dpy, 4002, true);   // another program's window
    makeWindow(dpy, 4001, false);  // takes no close request: not counted
    XSync(dpy, False);

    EXPECT_EQ(WindowClose::closeWindowsOf({4001}, x.display()), 1);
    EXPECT_EQ(WindowClose::closeWindowsOf({}, x.display()), 0);
    EXPECT_EQ(WindowClose::closeWindowsOf({4003}, x.display()), 0);

    // The request reached the window, as a window manager's close would.
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    bool asked = false;
    QDeadlineTimer deadline(5000);
    while (!asked && !deadline.hasExpired()) {
        XSync(dpy, False);
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ClientMessage && ev.xclient.window == mine && ev.xclient.message_type == protocols &&
                Atom(ev.xclient.data.l[0]) == del)
                asked = true;
        }
    }
    EXPECT_TRUE(asked);
    XCloseDisplay(dpy);
    // No X server at all: nothing asked.
    EXPECT_EQ(WindowClose::closeWindowsOf({4001}, ":65531"), 0);
}
