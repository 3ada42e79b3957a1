#pragma once
// The polite quit of an application on X11: its windows are asked to close,
// as the close button of their title bar would, so that an application with
// unsaved work can ask the user first.

#include <QSet>
#include <QString>

namespace WindowClose {

// Asks every top-level window whose _NET_WM_PID is one of `pids` to close:
// through the window manager (_NET_CLOSE_WINDOW) when it supports that, else
// straight to the window (WM_DELETE_WINDOW). Opens its own connection to
// `display` (empty: $DISPLAY). Answers how many windows were asked; 0 when
// there is no X server or none of the windows is theirs.
int closeWindowsOf(const QSet<qint32>& pids, const QString& display = QString());

}  // namespace WindowClose
