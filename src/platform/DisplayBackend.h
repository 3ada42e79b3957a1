#pragma once
// Which way screen sharing reaches this session's screen and input. An X
// session is read and driven through the X server; a Wayland session only
// through the desktop's portal (its XWayland server sees X clients alone, never
// the desktop).

#include <QProcessEnvironment>

enum class DisplayBackend { x11, portal };

// XDG_SESSION_TYPE=wayland, or WAYLAND_DISPLAY set: the portal; else X11.
DisplayBackend displayBackendFor(const QProcessEnvironment& env);
// This process's session.
DisplayBackend displayBackend();
