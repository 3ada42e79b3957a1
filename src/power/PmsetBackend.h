#pragma once
// Where vorla-pmset reads its answers: logind's locks (system bus), GNOME's
// per-source sleep settings while GNOME's power daemon runs (else logind's
// idle action and the X server's display power saving), and
// power-profiles-daemon for Low Power Mode.

#include "power/Pmset.h"

#include <QString>
#include <QVector>

class PmsetBackend {
public:
    QString generalText();
    QString customText();
    // Empty when logind's list of locks cannot be read.
    QString assertionsText();
    // Brings the machine to the wished settings of `requests` (Pmset::parseSettings).
    // Only values that differ from what the machine has are set; a changed
    // value that cannot be set is named in `error`.
    //   0: done; 1: some value could not be set;
    //   126: administrator approval was cancelled; 127: it was refused (or no
    //   agent could ask), `error` carrying pkexec's words.
    struct Outcome {
        int exitCode = 0;
        QString error;
    };
    Outcome apply(const QVector<Pmset::Request>& requests);

    struct Settings {
        PowerProfile battery;
        PowerProfile ac;
        bool lowBattery = false;
        bool lowAC = false;
        // False: neither GNOME nor the X server gives the display-off time.
        bool displayKnown = true;
    };
    Settings read();
    Outcome writeIdleSleep(int minutes);
    // `now` with the values of `requests` laid over it ("-a" both sources).
    static Settings wished(Settings now, const QVector<Pmset::Request>& requests);
    // True while GNOME's power daemon is on the session bus.
    static bool gnomePowerRunning();
    // A process's name from /proc/<pid>/comm ("" when gone).
    static QString processName(uint pid);
    // The power profile: "power-saver" when low, else "balanced".
    static bool setPowerProfile(bool low);
    // Runs a tool with a time limit; false with its error text when it fails.
    static bool run(const QString& program, const QStringList& args, QString* error);
    // Whether a charger is online, from /sys/class/power_supply.
    static bool onAC(const QString& root = QStringLiteral("/sys/class/power_supply"));
};
