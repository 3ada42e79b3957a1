#pragma once
// Whether this session lets Vorla see the screen and send input: an X server
// on DISPLAY that shows other programs' windows (not a Wayland session's
// compatibility server), and the XTest extension on it.

namespace ScreenAccess {

struct Access {
    bool capture = false;
    bool input = false;
};

// Opens DISPLAY for the question and closes it again; all false without one.
Access probe();

}  // namespace ScreenAccess
