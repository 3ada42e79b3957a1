#pragma once
// Saver mode: while on, the store samples at half the rate and views drop
// their glow and animation. "perf.reduce" chooses: "always", "never", or
// anything else (default "auto") to follow the power-saver profile and heat.
// The process has one (`shared()`, on the process's settings), which every
// view reads; tests build their own on settings of their own. Main thread.

#include "platform/PowerState.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

class Defaults;

class Perf : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool lite READ lite NOTIFY liteChanged)
public:
    static Perf& shared();
    // Follows "perf.reduce" in `settings`, which must outlive it, and polls
    // the system state every 15 s unless VORLA_NO_SYSTEM_POLL is set.
    explicit Perf(Defaults& settings, QObject* parent = nullptr);

    bool lite() const { return m_lite; }
    void recompute();

    // The rule on its own: mode is the "perf.reduce" text, hot the system state.
    static bool rule(const QString& mode, bool hot);

    // Tests and the system watcher feed the two system states through here.
    void setSystemState(bool lowPower, ThermalState thermal);

signals:
    void liteChanged(bool lite);

private:
    void pollSystem();

    Defaults& m_settings;
    bool m_lite = false;
    bool m_lowPower = false;
    ThermalState m_thermal = ThermalState::nominal;
    QTimer m_poll;
    // One thread kept for the poll: a pool thread would end between polls
    // and a new one start for the next.
    QThreadPool m_pollThread;
    bool m_polling = false;
};
