#include "platform/Log.h"

// Everything below "critical" is off until QT_LOGGING_RULES turns it on.
Q_LOGGING_CATEGORY(lcPlatform, "vorla.platform", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSettings, "vorla.settings", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcMetrics, "vorla.metrics", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcUi, "vorla.ui", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcApp, "vorla.app", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcRemote, "vorla.remote", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcDev, "vorla.dev", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcPower, "vorla.power", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcUpdate, "vorla.update", QtCriticalMsg)
