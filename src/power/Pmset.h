#pragma once
// The small subset of pmset that Vorla speaks through its own stand-in,
// `vorla-pmset`: the texts it prints (in pmset's layout, so the power
// service's readers parse them unchanged) and the arguments it takes.

#include "platform/Inhibitors.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

// The sleep settings of one power source, in minutes; 0 = never.
struct PowerProfile {
    int displaySleep = 0;
    int sleep = 0;
    bool operator==(const PowerProfile&) const = default;
};

namespace Pmset {

inline constexpr int kMaxMinutes = 10080;   // a week

// One request on the command line.
struct Request {
    enum class Kind { general, custom, assertions, set };
    Kind kind = Kind::general;
    // For `set`: 'a' (every source), 'b' (battery) or 'c' (charger).
    char source = 'a';
    std::optional<int> sleep;
    std::optional<int> displaySleep;
    std::optional<bool> lowPower;
};

// "-g", "-g custom", "-g assertions", or "-a|-b|-c" followed by one or more
// of "sleep N", "displaysleep N" (0 to kMaxMinutes), "lowpowermode 0|1", each
// at most once. Anything else is refused (none).
std::optional<Request> parseArguments(const QStringList& args);

// Several "-a|-b|-c ..." groups in one call, each as parseArguments takes a
// set request on its own; a source comes at most once. None when any group
// is refused.
std::optional<QVector<Request>> parseSettings(const QStringList& args);
// The whole wish of both sources as the arguments of one call, battery first.
QStringList settingsArguments(const PowerProfile& battery, const PowerProfile& ac, bool lowBattery, bool lowAC);
// logind's drop-in for an idle sleep after `minutes` (0: the machine never
// sleeps on its own).
QString logindDropIn(int minutes);

// True when logind lists Vorla's own lid-closed lock: a block lock of
// "handle-lid-switch" whose who is "Vorla".
bool lidLockListed(const QVector<InhibitorEntry>& entries);
// How many such locks logind lists.
int lidLockCount(const QVector<InhibitorEntry>& entries);

// "-g": the system-wide lines; "SleepDisabled 1" while lid-closed mode is on.
// Without `displayKnown` there is no displaysleep line: the desktop keeps its own.
QString generalText(bool sleepDisabled, const PowerProfile& current, bool displayKnown = true);
// "-g custom": both sources' settings, with or without their displaysleep lines.
QString customText(const PowerProfile& battery, const PowerProfile& ac, bool lowBattery, bool lowAC,
                   bool displayKnown = true);
// "-g assertions": the block locks of others, one line per sleep type they
// block ("idle" -> PreventUserIdleSystemSleep, "sleep" -> PreventSystemSleep).
// Vorla's own locks, found by their "who", are left out. `processName` names
// a pid ("" when unknown).
QString assertionsText(const QVector<InhibitorEntry>& entries, const std::function<QString(uint)>& processName);

}  // namespace Pmset
