#pragma once
// The settings file of the Backup card: a JSON object of the sampling
// interval, the taskbar entry, the temperature unit, the remote port and the
// panel items ("mod." keys). Export writes those that are saved, import
// writes back only those, reset removes them and "remoteOn".
//
// Each operation takes the file's path (the dialogs live on the Settings
// page) and answers the message the page shows, in English, or nothing when
// it ends without a word. Only saved values count: a run's "-key value"
// overrides are neither exported nor removed. Main thread only.

#include <QString>
#include <optional>

class Defaults;

namespace SettingsFile {

// The name proposed when saving.
inline constexpr const char* proposedName = "Vorla-settings.json";

// Keys the file carries: "mod." keys, "interval", "showDock", "tempUnit", "remotePort".
bool covered(const QString& key);
// Keys reset removes: the covered ones and "remoteOn".
bool coveredByReset(const QString& key);

// "Saved" once the file is written; nothing when it cannot be.
std::optional<QString> exportTo(const Defaults& settings, const QString& path);
// "Imported. Restart to apply everything" once the covered members are
// written; nothing when the file cannot be read or holds no JSON object.
// Values are written as they are: each reader applies its own limits.
std::optional<QString> importFrom(Defaults& settings, const QString& path);
// "Reset. Restart the app".
QString reset(Defaults& settings);

}  // namespace SettingsFile
