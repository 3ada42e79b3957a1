#pragma once
// The keep-awake session: whether it runs, its window (start, end, time left)
// and the stored choices it runs with (length, display, power source, battery
// stop). A running session survives a relaunch through its stored keys.
//
// While on, `tick` is called once a second; `evaluate` counts down and gives
// a verdict: the session must end (and why), or whether the locks should be
// held now. It ends nothing by itself, so its owner ends lid-closed mode and
// the locks with it. Main thread only.

#include "power/PowerPublisher.h"

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QVector>
#include <functional>
#include <optional>

class Defaults;
class Store;

class KeepAwakeSession {
public:
    using Clock = std::function<QDateTime()>;

    // On which power source keep awake may hold. The labels are the stored and shown texts.
    enum class Scope { both, battery, ac };
    static QString scopeLabel(Scope scope);  // "Battery & AC power", "Battery only", "AC power only"
    static std::optional<Scope> scopeFrom(const QString& label);
    static QVector<Scope> allScopes() { return {Scope::both, Scope::battery, Scope::ac}; }

    // The duration presets, in order; no seconds: no limit ("Forever").
    struct Duration {
        QString label;
        std::optional<double> seconds;
    };
    static const QVector<Duration>& durations();

    struct State {
        bool active = false;
        std::optional<QDateTime> endDate;
        std::optional<QDateTime> startDate;
        std::optional<double> remaining;  // seconds; none while off or without a limit
        bool operator==(const State&) const = default;
    };

    // What one check found.
    struct Verdict {
        std::optional<QString> end;  // the session must end, with this reason
        bool hold = false;           // else: whether the locks should be held now
    };

    // `store` gives the battery level the session may stop at. `restore`:
    // bring back a stored session that has not ended yet.
    KeepAwakeSession(Defaults& defaults, PowerPublisher& publish, OutcomeLine& outcome, Clock clock, Store& store,
                     bool restore, std::function<void()> tick);
    KeepAwakeSession(const KeepAwakeSession&) = delete;
    KeepAwakeSession& operator=(const KeepAwakeSession&) = delete;

    const State& state() const { return m_state; }
    // Shows `state` as published (tests, the render tool); nothing is stored or started.
    void setState(const State& state) { m_publish.set(m_state, state); }

    // ---- stored choices (each setter stores its key)
    std::optional<double> duration() const { return m_duration; }
    // Chooses the length; true when a running session's window moved to start now.
    bool setDuration(std::optional<double> seconds);
    bool keepDisplay() const { return m_keepDisplay; }
    // True when the choice changed.
    bool setKeepDisplay(bool on);
    Scope scope() const { return m_scope; }
    void setScope(Scope scope);
    int stopAtBattery() const { return m_stopAtBattery; }
    void setStopAtBattery(int percent);

    // Starts a session of the chosen length from now; the outcome line goes.
    void start();
    // Ends the session; `reason` becomes the outcome line.
    void end(const std::optional<QString>& reason);
    // Moves a limited session's end later; false for a session without a limit.
    bool extend(double seconds);
    Verdict evaluate();

private:
    QDateTime now() const { return m_clock(); }
    void persist();
    void startTicking();

    Defaults& m_defaults;
    PowerPublisher& m_publish;
    OutcomeLine& m_outcome;
    Clock m_clock;
    Store& m_store;
    State m_state;
    QTimer m_timer;

    std::optional<double> m_duration;
    bool m_keepDisplay = false;
    Scope m_scope = Scope::both;
    int m_stopAtBattery = 10;
};
