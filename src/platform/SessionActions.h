#pragma once
// What a paired phone may ask of this session: sleep, lock, the output
// volume, and the network interface's hardware address for waking it. The
// logind and screen saver calls are sent without waiting; the audio tool
// (pactl) is run with a 2 s limit, so the volume functions block: never on
// the main thread.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace SessionActions {

// logind's Suspend, on the system bus connection of that name (tests pass
// a private one).
void suspend(const QString& systemBusName);
// logind's LockSession for `sessionId` (empty: the session of this process),
// with the screen saver's Lock when logind refuses.
void lock(const QString& systemBusName, const QString& sessionBusName, const QString& sessionId);
// The same on the machine's buses and this process's $XDG_SESSION_ID.
void suspend();
void lock();

// The audio tool: "pactl" on the search path unless VORLA_PACTL names another.
QString pactlPath();
// Runs the audio tool; its output, empty when there is none or it failed.
QString pactl(const QStringList& args);

struct Volume {
    int volume = 0;  // 0..100
    bool muted = false;
};
using PactlRun = std::function<QString(const QStringList& args)>;
// The default sink's volume and mute through `run` (pactl or a stand-in);
// 0 and unmuted where the answers cannot be read.
Volume readVolume(const PactlRun& run);
void setVolume(const PactlRun& run, int volume, bool muted);
// Parsers of the audio tool's answers.
std::optional<int> parseVolume(const QString& pactlOutput);
std::optional<bool> parseMute(const QString& pactlOutput);

// The interface's hardware address as six lower-case hex pairs joined by
// ":"; none for loopback, unknown names and names that are not plain letters
// and digits.
std::optional<QString> hardwareAddress(const QString& iface);

}  // namespace SessionActions
