#include "platform/WindowSystem.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

TEST(WindowSystem, XWaylandCarriesTheWindowsOfAWaylandSessionUnlessTheUserChose) {
    struct Row {
        const char* name;
        QStringList env;
        const char* platform;
    };
    const Row rows[] = {
        {"a Wayland session with XWayland",
         {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"},
         "xcb;wayland"},
        {"a compositor that only sets its display", {"WAYLAND_DISPLAY=wayland-1", "DISPLAY=:3"}, "xcb;wayland"},
        {"the session type alone", {"XDG_SESSION_TYPE=wayland", "DISPLAY=:1"}, "xcb;wayland"},
        {"no XWayland: Qt's own choice", {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0"}, ""},
        {"an empty DISPLAY is no XWayland", {"WAYLAND_DISPLAY=wayland-0", "DISPLAY="}, ""},
        {"the user chose Wayland", {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=wayland"}, ""},
        {"the user chose xcb", {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=xcb"}, ""},
        {"an empty choice is none", {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM="}, "xcb;wayland"},
        {"an X session", {"XDG_SESSION_TYPE=x11", "DISPLAY=:0"}, ""},
        {"a console", {"XDG_SESSION_TYPE=tty"}, ""},
        // Scaling is Qt's and the desktop's on either platform: it plays no part.
        {"scaled", {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_SCALE_FACTOR=2", "GDK_SCALE=2"}, "xcb;wayland"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment env;
        for (const QString& pair : row.env) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        EXPECT_EQ(WindowSystem::platformFor(env), QByteArray(row.platform));
    }
}

TEST(WindowSystem, OnlyKWinOnWaylandNeedsItsPopupsManaged) {
    struct Row {
        const char* name;
        QStringList env;
        const char* platform;
        bool managed;
    };
    const Row rows[] = {
        {"Plasma on Wayland, through XWayland", {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE"}, "xcb", true},
        {"a desktop list that names KDE", {"WAYLAND_DISPLAY=wayland-0", "XDG_CURRENT_DESKTOP=foo:kde"}, "xcb", true},
        {"Plasma on Wayland, natively", {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE"}, "wayland", false},
        {"Plasma on X11", {"XDG_SESSION_TYPE=x11", "XDG_CURRENT_DESKTOP=KDE"}, "xcb", false},
        {"GNOME on Wayland", {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME"}, "xcb", false},
        {"sway", {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=sway"}, "xcb", false},
        {"a name that only contains KDE", {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDEish"}, "xcb", false},
        {"no desktop named", {"XDG_SESSION_TYPE=wayland"}, "xcb", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment env;
        for (const QString& pair : row.env) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        EXPECT_EQ(WindowSystem::popupNeedsManagedWindow(env, QString::fromLatin1(row.platform)), row.managed);
    }
}

// The X server's focus events as Qt hands them to a window: a keyboard grab
// (KWin's, for a shortcut) or the pointer's passing moves no focus, and a
// popover that took them for a loss would close under the person's hand.
TEST(WindowSystem, OnlyARealFocusMoveIsAFocusChange) {
    struct Row {
        const char* name;
        uint8_t type;
        uint8_t detail;
        uint8_t mode;
        bool sent;  // a synthetic event (SendEvent): the high bit of the type
        std::optional<bool> change;
    };
    const Row rows[] = {
        {"focus in", XCB_FOCUS_IN, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_NORMAL, false, true},
        {"focus out to another window", XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_NORMAL, false,
         false},
        {"focus out to none", XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_NONE, XCB_NOTIFY_MODE_NORMAL, false, false},
        {"focus out while grabbed", XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_ANCESTOR, XCB_NOTIFY_MODE_WHILE_GRABBED, false,
         false},
        {"a sent focus out", XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_NORMAL, true, false},
        {"a keyboard grab", XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_GRAB, false, std::nullopt},
        {"its release", XCB_FOCUS_IN, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_UNGRAB, false, std::nullopt},
        {"the pointer passing", XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_POINTER, XCB_NOTIFY_MODE_NORMAL, false, std::nullopt},
        {"into a child", XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_INFERIOR, XCB_NOTIFY_MODE_NORMAL, false, std::nullopt},
        {"a key press", XCB_KEY_PRESS, 0, 0, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        xcb_focus_in_event_t event{};
        event.response_type = uint8_t(row.type | (row.sent ? 0x80 : 0));
        event.detail = row.detail;
        event.mode = row.mode;
        EXPECT_EQ(WindowSystem::focusChange("xcb_generic_event_t", &event), row.change);
        EXPECT_EQ(WindowSystem::focusChange("windows_generic_MSG", &event), std::nullopt) << "not an X11 event";
    }
    EXPECT_EQ(WindowSystem::focusChange("xcb_generic_event_t", nullptr), std::nullopt);
}
