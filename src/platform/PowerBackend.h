#pragma once
// The machine's sleep settings and sleep locks, read and set in this process:
//
//   sleep per power source   GNOME's own settings while GNOME's power daemon is on
//                            the session bus; otherwise logind's idle action, one
//                            time for both sources
//   display-off time         GNOME's idle delay, else the X server's DPMS timeouts;
//                            neither: unknown (the desktop keeps its own)
//   Low Power Mode           power-profiles-daemon's "power-saver" profile
//   sleep locks              logind's ListInhibitors
//
// Only logind's idle action needs root: it is written by the small
// `vorla-idle-sleep` program beside Vorla, started through pkexec with the
// minutes as its one argument. Everything else runs as the user.
//
// Every call blocks, each step with a time limit of its own: call it from a
// worker thread (Async::runTool), never the GUI thread. The buses are the ones
// given at construction, so a test's private bus is the only one asked.

#include "platform/Inhibitors.h"

#include <QDBusConnection>
#include <QString>
#include <QVector>
#include <optional>

// The sleep settings of one power source, in minutes; 0 = never.
struct PowerProfile {
    int displaySleep = 0;
    int sleep = 0;
    bool operator==(const PowerProfile&) const = default;
};

// Both sources' settings as read (or as wished).
struct PowerSettings {
    PowerProfile battery;
    PowerProfile ac;
    bool lowBattery = false;
    bool lowAC = false;
    // False: neither GNOME nor the X server gives the display-off time, and
    // the display-off values above mean nothing.
    bool displayKnown = true;
    // False: the sleep times could not be read (no logind to ask), and the
    // sleep values above mean nothing.
    bool sleepKnown = true;
    // False: no power profile was read (no power-profiles-daemon), and the
    // Low Power Mode values above mean nothing.
    bool lowPowerKnown = true;
    // True: the sleep times are the login manager's, which only an
    // administrator may change (through pkexec); false: the desktop's own
    // settings, changed as the user.
    bool sleepNeedsAdmin = true;
    bool operator==(const PowerSettings&) const = default;
};

class PowerBackend {
public:
    // The longest time the pickers and the helper take: a week.
    static constexpr int kMaxMinutes = 10080;
    // The privileged helper's file name, beside the application.
    static constexpr const char* kIdleHelper = "vorla-idle-sleep";

    // The machine's buses.
    PowerBackend();
    PowerBackend(QDBusConnection system, QDBusConnection session);
    virtual ~PowerBackend() = default;
    PowerBackend(const PowerBackend&) = delete;
    PowerBackend& operator=(const PowerBackend&) = delete;

    virtual PowerSettings read();
    // Every lock logind holds; none when logind cannot be asked.
    virtual std::optional<QVector<InhibitorEntry>> locks();

    struct Outcome {
        enum class Result { applied, failed, cancelled, refused };
        Result result = Result::applied;
        // What could not be set, by name (failed), or pkexec's words (refused).
        QString error;
        bool operator==(const Outcome&) const = default;
    };
    // Brings the machine to `wish`. Only values that differ from what the
    // machine has are set; a changed value that cannot be set is named.
    virtual Outcome apply(const PowerSettings& wish);
    // Sets the power profile: "power-saver" when `low`, else "balanced".
    virtual bool setLowPower(bool low);
    // Whether a charger is online, from /sys/class/power_supply.
    virtual bool onAC();
    static bool onAC(const QString& root);

    // True while GNOME's power daemon is on the session bus.
    bool gnomePowerRunning();
    // The minutes of `seconds`, rounded up and kept within kMaxMinutes.
    static int minutesOf(qint64 seconds);

    // ---- the privileged helper's side
    // Its one argument: whole minutes, digits only, 0 to kMaxMinutes.
    static std::optional<int> helperMinutes(const QString& argument);
    // logind's drop-in for an idle sleep after `minutes` (0: the machine never
    // sleeps on its own).
    static QString logindDropIn(int minutes);
    // Writes the drop-in and has logind read it again; run as root. Empty
    // when done, else what failed.
    static QString writeLogindDropIn(int minutes);

protected:
    // Writes logind's idle action through pkexec and the helper.
    virtual Outcome writeIdleSleep(int minutes);

private:
    QVariant logindProperty(const QString& name);

    QDBusConnection m_system;
    QDBusConnection m_session;
};
