#pragma once
// Which of Qt's window systems Vorla's windows use, chosen before the
// application object exists.
//
// A native Wayland client cannot place its own windows: the compositor puts
// a popover where it likes (often in the middle of the screen) and will not
// keep the viewer badge above other windows. Under XWayland, Vorla's windows
// are X11 windows again, which the compositor places where they ask: the
// popover opens at the position the tray host gives, and the badge stays on
// top. So in a Wayland session that has XWayland (DISPLAY set), Vorla uses
// Qt's xcb platform, unless the user chose a platform (QT_QPA_PLATFORM).
//
// Scaling needs nothing from Vorla on either side: Qt's own factors
// (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS) apply on both platforms, an X11
// client follows the desktop's Xft.dpi (which KDE sets for XWayland clients
// it lets scale themselves), and compositors that scale XWayland windows
// themselves (sway, GNOME) draw them at the size a native window would have.
// GDK_SCALE is GTK's alone and Qt reads it on neither.

#include <QByteArray>
#include <QProcessEnvironment>
#include <optional>

namespace WindowSystem {

// The Qt platform (a list to try in order, as QT_QPA_PLATFORM takes it) to
// use in `env`; empty: leave the choice to Qt.
QByteArray platformFor(const QProcessEnvironment& env);

// A Wayland session, by its session type or its display.
bool waylandSession(const QProcessEnvironment& env);

// Sets QT_QPA_PLATFORM for the application object about to be created, when
// platformFor() says so. The returned guard puts the environment back once the
// application exists, so programs Vorla starts make their own choice.
class Choice {
public:
    Choice();
    ~Choice();
    Choice(const Choice&) = delete;
    Choice& operator=(const Choice&) = delete;
    // Call once the application object exists.
    void applied();
    QByteArray platform() const { return m_platform; }

private:
    QByteArray m_platform;
    bool m_set = false;
};

// Vorla's windows are X11 windows in a Wayland session (call with the
// application object in place).
bool runningUnderXWayland();

// Whether a popup must be a window the window manager manages for a click
// elsewhere to close it, on Qt platform `platform` in `env`. KWin on Wayland
// gives an X11 popup of its own (override-redirect) neither the keyboard nor
// any sign of a click on a native window: opened without a click of X11's
// (a tray's D-Bus Activate), such a popup stays open whatever the person
// clicks. A window KWin manages is activated when shown and deactivated by
// a click anywhere else. Other compositors (sway, GNOME) and X11 window
// managers let an X11 popup see the click through its pointer grab or its
// focus, and keep it.
bool popupNeedsManagedWindow(const QProcessEnvironment& env, const QString& platform);

// An X11 window's keyboard focus change, from one of the window's native
// events (Qt's eventType "xcb_generic_event_t"): true when the window got the
// focus, false when it lost it, nothing for any other event and for changes
// that move no focus (a keyboard grab, the pointer's mere passing, a child).
// Qt tells a window of a focus loss only 100 ms later, when no other of its
// windows took the focus meanwhile; this is the moment it happened.
std::optional<bool> focusChange(const QByteArray& eventType, const void* message);

}  // namespace WindowSystem
