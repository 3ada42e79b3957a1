#pragma once
// The machine's sleep settings of both power sources (sleep and display-off
// times, Low Power Mode), as the power backend reads and sets them.
//
// The user's edits stay on screen (`settingsDirty`) until applied or
// reloaded; a reading of the state does not overwrite them. Applying may ask
// for administrator approval: it holds the busy token and publishes its
// outcome on the outcome line. Low Power Mode has one switch on this system,
// so when the power source changes the applied wish of the new source is set
// again. Main thread only; the backend's calls run on the tool pool.

#include "platform/Async.h"
#include "platform/PowerBackend.h"
#include "power/BusyToken.h"
#include "power/PowerPublisher.h"

#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Defaults;

class SleepSettings {
public:
    struct State {
        PowerProfile battery;
        PowerProfile ac;
        bool lowBattery = false;
        bool lowAC = false;
        bool settingsDirty = false;
        // The last reading gave the display-off times; false: this desktop
        // keeps its own, which Vorla can neither read nor change.
        bool displaySleepKnown = true;
        // The last reading gave the sleep times; false: they could not be read.
        bool sleepKnown = true;
        // The last reading gave the power profile; false: there is no Low
        // Power Mode to show.
        bool lowPowerKnown = true;
        // The sleep times belong to the login manager, which asks an
        // administrator; false: to the desktop, changed without a password.
        bool sleepNeedsAdmin = true;
        bool operator==(const State&) const = default;
    };

    // `onAC` (none: the source is not watched) tells whether a charger is
    // online; `refresh` reads the power state again.
    SleepSettings(Defaults& defaults, PowerPublisher& publish, OutcomeLine& outcome, BusyToken& busy,
                  Async::Tasks& tasks, std::shared_ptr<PowerBackend> backend, std::function<bool()> onAC,
                  std::function<void()> refresh);
    SleepSettings(const SleepSettings&) = delete;
    SleepSettings& operator=(const SleepSettings&) = delete;

    const State& state() const { return m_state; }
    // Shows `state` as published (tests, the render tool); nothing is applied.
    void setState(const State& state) { m_publish.set(m_state, state); }

    void edit(const PowerProfile& battery, const PowerProfile& ac, bool lowBattery, bool lowAC);
    // Drops the edits and reads the machine's values again.
    void reload();
    QCoro::Task<void> apply();
    void checkPowerSource();
    // A reading of the machine's settings. Edits on screen stay.
    void take(const PowerSettings& read);

    // The stored record of an applied wish, and its Low Power Mode of both
    // sources (battery, AC) read back; none when the record holds none.
    static QString appliedRecord(const PowerSettings& wish);
    static std::optional<std::pair<bool, bool>> appliedLowPower(const QString& record);

private:
    Defaults& m_defaults;
    PowerPublisher& m_publish;
    OutcomeLine& m_outcome;
    BusyToken& m_busy;
    Async::Tasks& m_tasks;
    std::shared_ptr<PowerBackend> m_backend;
    std::function<bool()> m_onAC;
    std::function<void()> m_refresh;
    State m_state;
    std::optional<bool> m_lastOnAC;
    QTimer m_sourceTimer;
};
