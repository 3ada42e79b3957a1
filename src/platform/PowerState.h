#pragma once
// The two system states that decide saver mode: the power-saver profile (the
// desktop's "Low Power Mode") and how hot the machine runs.

#include <QDBusConnection>
#include <QString>

enum class ThermalState { nominal, fair, serious, critical };

namespace PowerState {
// Reads every /sys/class/thermal/thermal_zone* under `root` and compares each
// zone's temperature with its trip points: at or above a "critical" or "hot"
// trip is critical, at or above a "passive" trip is serious, within 10 °C of
// the passive trip is fair. The hottest zone wins; no zones reads nominal.
ThermalState thermalState(const QString& root = QStringLiteral("/sys/class/thermal"));

// Name of the power-profiles-daemon's active profile ("power-saver",
// "balanced", "performance"), or "" when the daemon is absent. Blocks for at
// most `timeoutMs` on `bus` (the system bus).
QString activePowerProfile(int timeoutMs = 250, QDBusConnection bus = QDBusConnection::systemBus());
}  // namespace PowerState
