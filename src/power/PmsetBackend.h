#pragma once
// Where vorla-pmset reads its answers: logind's locks (system bus), GNOME's
// per-source sleep settings while GNOME's power daemon runs (else logind's
// idle action), and power-profiles-daemon for Low Power Mode.

#include "power/Pmset.h"

#include <QString>

class PmsetBackend {
public:
    QString generalText();
    QString customText();
    QString assertionsText();
    // Changing settings: refused in this build, with `error` saying so.
    bool apply(const Pmset::Request& request, QString* error);

    struct Settings {
        PowerProfile battery;
        PowerProfile ac;
        bool lowBattery = false;
        bool lowAC = false;
    };
    Settings read();
    // True while GNOME's power daemon is on the session bus.
    static bool gnomePowerRunning();
    // A process's name from /proc/<pid>/comm ("" when gone).
    static QString processName(uint pid);
    // Whether a charger is online, from /sys/class/power_supply.
    static bool onAC(const QString& root = QStringLiteral("/sys/class/power_supply"));
};
