#pragma once
// The X server's display power saving (the DPMS extension): after how long
// the display powers down, read and set as the user, on the display named by
// DISPLAY. A server without the extension (or without a monitor that takes
// it) has none, and neither has a Wayland session's own display.
//
// The values last as long as the X server runs; a desktop's power manager may
// set its own over them.

#include <QByteArray>
#include <QString>
#include <optional>

namespace Dpms {

// The three stages' timeouts in seconds; 0: that stage never comes.
struct State {
    bool enabled = false;
    quint16 standby = 0;
    quint16 suspend = 0;
    quint16 off = 0;
    bool operator==(const State&) const = default;
};

// The longest display-off time the protocol's 16-bit seconds hold.
inline constexpr int kMaxMinutes = 65535 / 60;

// Minutes until the display starts saving power: the earliest stage that
// comes, rounded up; 0 (never) while DPMS is off or no stage has a time.
int minutesOf(const State& state);
// The state for a display-off time of `minutes` (0: never): every stage at
// once, so no earlier stage dims the display first; none beyond kMaxMinutes.
std::optional<State> stateFor(int minutes);

// The state of the X server `display` (empty: DISPLAY's); none when it cannot
// be reached or has no DPMS.
std::optional<State> read(const QByteArray& display = {});
// Sets `state`, then reads it back; false with a reason when the server
// cannot take it or keeps another value. Any thread: an X error is counted
// by the process's one handler, per thread.
bool write(const State& state, QString* error, const QByteArray& display = {});

}  // namespace Dpms
