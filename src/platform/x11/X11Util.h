#pragma once
// Small X11 helpers shared by the screen capture and the input injection.

#include <QRect>
#include <functional>

typedef struct _XDisplay Display;

namespace X11Util {
// The desktop runs under a Wayland compositor, where X clients cannot see the screen.
bool isWaylandSession();
// Replaces Xlib's default error handler, which would end the process.
void installErrorHandler();
// Runs `request`, syncs, and answers whether no X error came back meanwhile.
bool checked(Display* dpy, const std::function<void()>& request);
// The primary monitor's area on the root window (XRandR), else the first
// monitor's, else the whole screen.
QRect primaryMonitor(Display* dpy);
// DPMS: without the extension (Xvfb) the display counts as awake.
bool displayAsleep(Display* dpy);
void wakeDisplay(Display* dpy);
}  // namespace X11Util
