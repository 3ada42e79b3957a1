#include "metrics/Perf.h"

#include "platform/Defaults.h"
#include "platform/SystemPoll.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

Perf& Perf::shared() {
    static Perf* instance = new Perf(Defaults::shared());
    return *instance;
}

Perf::Perf(Defaults& settings, QObject* parent) : QObject(parent), m_settings(settings) {
    connect(&m_settings, &Defaults::changed, this, [this](const QString&) { recompute(); });
    // Neither the power profile nor the thermal zones tell us when they move
    // in a way every desktop delivers, so look every 15 s; both reads are cheap.
    m_poll.setInterval(15000);
    m_pollThread.setObjectName(QStringLiteral("vorla.perf"));
    m_pollThread.setMaxThreadCount(1);
    m_pollThread.setExpiryTimeout(-1);
    connect(&m_poll, &QTimer::timeout, this, &Perf::pollSystem);
    if (!systemPollOff()) {
        m_poll.start();
        pollSystem();
    }
    recompute();
}

bool Perf::rule(const QString& mode, bool hot) {
    if (mode == QLatin1String("always")) return true;
    if (mode == QLatin1String("never")) return false;
    return hot;
}

// The system bus can be slow to answer; ask off the main thread and publish back.
void Perf::pollSystem() {
    if (m_polling) return;
    m_polling = true;
    QPointer<Perf> self(this);
    m_pollThread.start([self] {
        const bool low = PowerState::activePowerProfile() == QLatin1String("power-saver");
        const ThermalState thermal = PowerState::thermalState();
        QMetaObject::invokeMethod(
            qApp,
            [self, low, thermal] {
                if (!self) return;
                self->m_polling = false;
                self->setSystemState(low, thermal);
            },
            Qt::QueuedConnection);
    });
}

void Perf::setSystemState(bool lowPower, ThermalState thermal) {
    m_lowPower = lowPower;
    m_thermal = thermal;
    recompute();
}

void Perf::recompute() {
    const bool hot = m_lowPower || m_thermal == ThermalState::serious || m_thermal == ThermalState::critical;
    const QString mode = m_settings.text(Settings::Key::PerfReduce);
    const bool next = rule(mode, hot);
    if (next == m_lite) return;
    m_lite = next;
    emit liteChanged(m_lite);
}
