#pragma once
// The remote settings read the same way by every part of remote access.
// Main thread (the pairing code may be written).

#include <QString>

class Defaults;

namespace RemoteSettings {
// "remotePort" as stored: 8765 when absent or not a whole number, else that
// number, in range or not (a port outside 1 to 65535 makes the start fail).
int port(const Defaults& settings);
// The pairing code, made and stored the first time it is needed; empty when
// the secure random source fails (never a code made from unfilled bytes).
QString pairingCode(Defaults& settings);
}  // namespace RemoteSettings
