#include "app/SessionEnd.h"

#include "platform/Log.h"
#include "platform/QuitSignals.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QGuiApplication>
#include <QSessionManager>
#include <cstring>

SessionEnd::SessionEnd(std::function<void()> quit, std::function<void()> release, QObject* parent)
    : QObject(parent), m_quit(std::move(quit)), m_release(std::move(release)) {
    connect(&QuitSignals::install(), &QuitSignals::received, this, [this](int signalNumber) {
        qCDebug(lcApp) << "quit: received" << strsignal(signalNumber);
        m_quit();
    });

    // At logout the session manager asks every client to save; a process that
    // waits for the X server to go away may be ended before it can clean up.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            qCDebug(lcApp) << "quit: the session ends";
            m_release();
        });

    // Only logind itself may announce a shutdown: the service name makes the
    // bus deliver the signal from its owner alone.
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected() ||
        !system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"), this,
                        SLOT(prepareForShutdown(bool))))
        qCWarning(lcApp) << "no shutdown notice from logind:" << system.lastError().message();
}

// False follows a cancelled shutdown: keep running.
void SessionEnd::prepareForShutdown(bool starting) {
    if (!starting) return;
    qCDebug(lcApp) << "quit: the system shuts down";
    m_quit();
}
