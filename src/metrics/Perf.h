#pragma once
// Saver mode: while on, the store samples at half the rate and views drop
// their glow and animation. "perf.reduce" chooses: "always", "never", or
// anything else (default "auto") to follow the power-saver profile and heat.

#include "platform/PowerState.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

class Perf : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool lite READ lite NOTIFY liteChanged)
public:
    static Perf& shared();

    bool lite() const { return m_lite; }
    void recompute();

    // The rule on its own: mode is the "perf.reduce" text, hot the system state.
    static bool rule(const QString& mode, bool hot);

    // Tests and the system watcher feed the two system states through here.
    void setSystemState(bool lowPower, ThermalState thermal);

signals:
    void liteChanged(bool lite);

private:
    Perf();
    void pollSystem();

    bool m_lite = false;
    bool m_lowPower = false;
    ThermalState m_thermal = ThermalState::nominal;
    QTimer m_poll;
    // One thread kept for the poll: a pool thread would end between polls
    // and a new one start for the next.
    QThreadPool m_pollThread;
    bool m_polling = false;
};
