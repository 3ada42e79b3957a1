#include "platform/WindowSystem.h"

#include <gtest/gtest.h>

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
