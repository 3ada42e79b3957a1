#pragma once
// The machine's sleep settings of both power sources (sleep and display-off
// times, Low Power Mode), as vorla-pmset reads and sets them.
//
// The user's edits stay on screen (`settingsDirty`) until applied or
// reloaded; a reading of the state does not overwrite them. Applying is an
// administrator command: it holds the busy token and publishes its outcome
// on the outcome line. Low Power Mode has one switch on this system, so when
// the power source changes the applied wish of the new source is set again.
// Main thread only.

#include "platform/Async.h"
#include "power/BusyToken.h"
#include "power/Pmset.h"
#include "power/PowerPublisher.h"
#include "power/ToolRun.h"

#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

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
        bool operator==(const State&) const = default;
    };
    // pmset's "-g custom", read.
    struct Custom {
        PowerProfile battery;
        PowerProfile ac;
        bool lowBattery = false;
        bool lowAC = false;
        // False when the sections carry no display-off line: the desktop keeps its own.
        bool displayKnown = true;
    };
    static Custom parseCustom(const QString& text);

    // `onAC` (none: the source is not watched) tells whether a charger is
    // online; `refresh` reads the power state again.
    SleepSettings(PowerPublisher& publish, OutcomeLine& outcome, BusyToken& busy, Async::Tasks& tasks, QString pmset,
                  ToolRunner runner, std::function<bool()> onAC, std::function<void()> refresh);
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
    // A reading: pmset's "-g custom" text. Edits on screen stay.
    void take(const QString& custom);

private:
    PowerPublisher& m_publish;
    OutcomeLine& m_outcome;
    BusyToken& m_busy;
    Async::Tasks& m_tasks;
    QString m_pmset;
    ToolRunner m_runner;
    std::function<bool()> m_onAC;
    std::function<void()> m_refresh;
    State m_state;
    std::optional<bool> m_lastOnAC;
    QTimer m_sourceTimer;
};
