#pragma once
// How much a TCP socket may hold that has not gone out yet. A stream of
// screen frames must not pile up in the kernel while the peer reads slowly:
// what waits there reaches the phone late, as seconds of old screen.

#include <QtGlobal>

namespace SendBacklog {

// The kernel takes new bytes for a socket only while less than this is
// unsent; the rest waits in the program, where the frame gate sees it.
inline constexpr int lowWater = 16 * 1024;

// Sets the bound on a connected TCP socket; false when the kernel refuses it
// (then only the socket buffer limits the backlog).
bool limit(qintptr fd);

}  // namespace SendBacklog
