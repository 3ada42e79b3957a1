#include "platform/Log.h"

// Warnings and errors are printed, as in most Qt programs: a settings file
// kept aside or an update refused must reach the user's terminal or journal.
// Debug and info stay off until QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(lcPlatform, "vorla.platform", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "vorla.settings", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMetrics, "vorla.metrics", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUi, "vorla.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "vorla.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRemote, "vorla.remote", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDev, "vorla.dev", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPower, "vorla.power", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUpdate, "vorla.update", QtWarningMsg)
