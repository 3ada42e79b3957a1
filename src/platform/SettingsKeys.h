#pragma once
// Every settings key the application reads or writes, with the type it is
// stored as and the value it stands for when absent or of another type. Code
// names a key through `Key`; the text of a key is spelled here only.
//
// Keys made from a page title ("mod.cpu", ...) come from `moduleKey`.

#include <QJsonValue>
#include <QString>

namespace Settings {

enum class Key {
    // Sampling and formatting
    Interval,    // "interval": seconds between passes
    DemoMode,    // "demoMode"
    TempUnit,    // "tempUnit": "C" or "F"
    PerfReduce,  // "perf.reduce": "auto", "always", "never"
    // Looks and language
    Lang,        // "lang": "en" or "ms"
    ThemeStyle,  // "themeStyle": "gradient" or "flat"
    Appearance,  // "appearance": "auto", "light", "dark"
    // Panel items and window
    ModOverview,       // "mod.overview": the overview status item
    DebugPopup,        // "debugPopup": the item whose popover opens by itself
    DebugCloseWindow,  // "debugCloseWindow"
    StartPage,         // "startPage": a page title
    ShowTaskbarEntry,  // "showDock": the taskbar entry
    WindowFrame,       // "window.frame": where the main window was, [x, y, width, height]
    // Remote access
    RemoteOn,                        // "remoteOn"
    RemotePort,                      // "remotePort": a whole number from 1 to 65535
    RemoteControl,                   // "remoteControl"
    RemoteScreen,                    // "remoteScreen"
    RemoteRelay,                     // "remoteRelay"
    RelayURL,                        // "relayURL": the relay's ws:// or wss:// address; empty: none
    RemoteToken,                     // "remoteToken": the pairing code
    RemoteScreenRestoreToken,        // "remoteScreenRestoreToken": a grant kept before grants were kept per interface
    RemoteScreenRemoteDesktopToken,  // "remoteScreenRemoteDesktopToken": the portal's RemoteDesktop grant; never logged
    RemoteScreenScreenCastToken,     // "remoteScreenScreenCastToken": the portal's ScreenCast-only grant; never logged
    RemoteScreenGranted,             // "remoteScreenGranted": the person allowed sharing in the desktop's dialog
    PushURL,                         // "pushURL": the ntfy topic alerts are published to; empty = none
    PushToken,                       // "pushToken": the ntfy access token, optional; never logged nor shown
    // Developer mode and power
    DevFrozen,         // "dev.frozen": processes this run stopped, "123:node" each
    DevMode,           // "dev.mode": what "Power down all" does, "Hibernate", "Pause" or "Quit"
    DevResume,         // "dev.resume": minutes until paused items resume, 0 = never
    DevExcluded,       // "dev.excluded": item ids left out of "Power down all"
    DevHibernated,     // "dev.hibernated": JSON text of the hibernated records
    PowerDuration,     // "power.duration": seconds of a keep-awake session; negative = no limit
    PowerDisplay,      // "power.display": keep the display on as well
    PowerScope,        // "power.scope": the raw text of PowerManager::Scope
    PowerStopBattery,  // "power.stopBattery": battery percent that ends keep awake; 0 = never
    PowerLid,          // "power.lid": lid-closed mode wanted with keep awake
    PowerActive,       // "power.active": a keep-awake session runs
    PowerEnd,          // "power.end": its end, seconds since the epoch; absent = no limit
    PowerStart,        // "power.start": when its window began, seconds since the epoch
    PowerLidByUs,      // "power.lidByUs": lid-closed mode was turned on here
    PowerApplied,      // "power.applied": the sleep settings last applied (JSON, SleepSettings::appliedRecord)
    // Updater
    UpdateLastChecked,  // "update.lastChecked": last answered release query, seconds since the epoch
    UpdateAuto,         // "update.auto": ask the release host at launch
    UpdateAutoInstall,  // "update.autoInstall": install a newer release as soon as it is found
    UpdatePre,          // "update.pre": pre-releases count as candidates
    UpdatePackages,     // "update.packages": package files this user's Vorla downloaded, full paths
    UpdateWorkFolders,  // "update.workFolders": folders this user's Vorla unpacked packages into, full paths
};

struct Entry {
    Key key;
    const char* name;
    QJsonValue::Type type;
    QJsonValue fallback;  // when absent or stored as another type
};

const Entry& entry(Key key);
QString name(Key key);
// The entry whose name is `name`, if any.
const Entry* find(const QString& name);

// The switch of a page's status item: "mod." and the page title in lower case.
QString moduleKey(const QString& pageTitle);

}  // namespace Settings
