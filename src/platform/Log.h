#pragma once
// Logging categories for failures the user does not see in the window: a
// settings file that cannot be written, a D-Bus call that failed, a tool that
// timed out. Warnings are printed by default; debug and info are quiet until
// QT_LOGGING_RULES turns them on, for example
//   QT_LOGGING_RULES="vorla.*.debug=true" vorla

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)  // "vorla.platform": /proc, /sys, D-Bus, child processes
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // "vorla.settings"
Q_DECLARE_LOGGING_CATEGORY(lcMetrics)   // "vorla.metrics"
Q_DECLARE_LOGGING_CATEGORY(lcUi)        // "vorla.ui"
Q_DECLARE_LOGGING_CATEGORY(lcApp)       // "vorla.app": tray, start-up and quit
Q_DECLARE_LOGGING_CATEGORY(lcRemote)    // "vorla.remote"
Q_DECLARE_LOGGING_CATEGORY(lcDev)       // "vorla.dev"
Q_DECLARE_LOGGING_CATEGORY(lcPower)     // "vorla.power"
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)    // "vorla.update"
