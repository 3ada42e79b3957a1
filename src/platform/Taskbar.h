#pragma once
// The taskbar entry of a window (the desktop's stand-in for a Dock icon).
// Kept for existing callers; the service lives in Desktop::setSkipTaskbar.

class QWidget;

namespace Taskbar {
// Asks the window manager to leave `window` out of (or back into) the taskbar
// through _NET_WM_STATE_SKIP_TASKBAR. Does nothing off X11.
void setSkipTaskbar(QWidget* window, bool skip);
}  // namespace Taskbar
