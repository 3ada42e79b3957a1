#pragma once
// What a paired phone can do to this machine, and the control document that
// shows it what it can control. Keep awake and developer mode live in peer
// folders: they plug in through `Hooks`, set once at start-up.
//
// Threads: `perform` and `controlJSON` run on the main thread. The volume
// actions (`performAudio`) wait for the audio tool and run on a worker; their
// reading reaches the main thread's cache through a queued call.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

class Exposition;

namespace RemoteActions {

using Params = QMap<QString, QString>;

// One developer item as the control document shows it.
struct DevEntry {
    QString id;
    QString name;
    QString kind;         // "Simulators", "Emulators", "Browsers", "Apps", "Dev servers"
    double cpu = 0;       // percent of one core, summed over its processes
    double ramMB = 0;     // summed over its processes
    bool paused = false;  // at least one process, all stopped
};
struct DevState {
    QVector<DevEntry> items;                          // in the manager's order
    QVector<std::pair<QString, QString>> hibernated;  // id, name
    bool anyPaused = false;
};
enum class DevOp { pause, resume, hibernate, quit, wakeLive, wakeHibernated, resumeAll };

struct Hooks {
    // Keep awake. Active: something really holds the machine awake; wanted:
    // the session is on, whether or not a lock is held.
    std::function<bool()> awakeActive;
    std::function<bool()> awakeWanted;
    std::function<std::optional<double>()> awakeRemaining;  // none without a countdown
    std::function<void(std::optional<double>)> awakeSetDuration;
    std::function<void()> awakeStart;
    std::function<void()> awakeStop;
    std::function<void(double)> awakeExtend;
    // Developer mode: the state, and one operation on the item (or hibernated
    // entry) with that id, which the caller has already found.
    std::function<DevState()> devState;
    std::function<void(DevOp, const QString& id)> dev;
    // The system. Defaults: SessionActions' suspend, lock and audio tool; the
    // entry's program started detached; a monotonic clock in milliseconds.
    std::function<void()> suspend;
    std::function<void()> lock;
    std::function<void(const QStringList& argv)> launch;
    std::function<QString(const QStringList& args)> pactl;
    std::function<qint64()> clockMs;
    // The desktop entries folders searched for applications.
    std::function<QStringList()> dataDirs;
};

// Installs the hooks; fields left empty keep their defaults. Main thread, before
// the server starts.
void setHooks(Hooks hooks);
const Hooks& hooks();

void perform(const QString& action, const Params& params);
bool isAudio(const QString& action);
// A volume action: sets the volume, reads it back and answers the audio
// document. Blocks on the audio tool: never on the main thread.
QString performAudio(const QString& action, const Params& params);
// `{"ok":true,"volume":40,"muted":false}`, read fresh.
QString audioJSON();

// `screen`: screen control is on ("remoteScreen"), so the phone offers it.
QString controlJSON(bool screen);
// Keep awake and the developer workloads in Prometheus' text format, added to
// `out`: what the control document tells, without the names.
void exposition(Exposition& out);
// Drops the cached volume reading (tests).
void resetAudioCache();

// Parsers of the numbers a phone sends.
// A decimal whole number with an optional sign.
std::optional<int> wholeNumber(const QString& text);
// A finite decimal number.
std::optional<double> finiteNumber(const QString& text);

// The program an application name a phone sends opens ("terminal", "chrome",
// "finder"; the others have no counterpart here); empty when this machine has none.
QStringList appCommand(const QString& name, const QStringList& dataDirs);

}  // namespace RemoteActions
