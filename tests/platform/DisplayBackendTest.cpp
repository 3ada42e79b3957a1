#include "platform/DisplayBackend.h"

#include <gtest/gtest.h>

TEST(DisplayBackend, AWaylandSessionGoesThroughThePortalAndAnXSessionThroughX11) {
    struct Row {
        const char* name;
        QList<std::pair<QString, QString>> env;
        DisplayBackend expected;
    };
    const Row rows[] = {
        {"an X session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, DisplayBackend::x11},
        {"nothing said: X11 as before", {{"DISPLAY", ":0"}}, DisplayBackend::x11},
        {"a Wayland session",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         DisplayBackend::portal},
        // XWayland's DISPLAY sees X clients only, never the desktop.
        {"a Wayland session with XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}},
         DisplayBackend::portal},
        {"a compositor started by hand: only WAYLAND_DISPLAY",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}},
         DisplayBackend::portal},
        {"the type in capitals", {{"XDG_SESSION_TYPE", "Wayland"}}, DisplayBackend::portal},
        {"a tty session", {{"XDG_SESSION_TYPE", "tty"}}, DisplayBackend::x11},
        {"an empty WAYLAND_DISPLAY is no compositor",
         {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}},
         DisplayBackend::x11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment env;
        for (const auto& [key, value] : row.env) env.insert(key, value);
        EXPECT_EQ(displayBackendFor(env), row.expected);
    }
}
