#pragma once
// A D-Bus daemon of the test's own: tests never touch the machine's buses.
// It listens on a socket in a temporary folder and is stopped with the object.
// Its configuration is its own (BusConfig.h): it starts none of the machine's
// services on demand, only those the test puts in serviceDir().

#include "BusConfig.h"
#include "EndsWithTest.h"
#include "TestUtil.h"

#include <QDir>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid()) return;
        const QString config = m_dir.path() + QStringLiteral("/bus.conf");
        if (!QDir().mkpath(serviceDir()) ||
            !testbus::writeConfig(config,
                                  {QStringLiteral("unix:path=") + m_dir.path() + QStringLiteral("/bus"), serviceDir()}))
            return;
        m_proc.setProgram(daemon);
        m_proc.setArguments(
            {QStringLiteral("--nofork"), QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config});
        m_proc.setStandardErrorFile(QProcess::nullDevice());
        endsWithTest(m_proc);
        m_proc.start();
        // The address line is the event; the deadline only bounds a daemon
        // that never starts, and a loaded machine may take seconds.
        if (!m_proc.waitForStarted(30000)) return;
        QElapsedTimer clock;
        clock.start();
        while (!m_proc.canReadLine() && clock.elapsed() < 30000 && m_proc.state() == QProcess::Running)
            m_proc.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_proc.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : std::as_const(m_names)) QDBusConnection::disconnectFromBus(name);
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when no daemon could be started.
    QString address() const { return m_address; }
    qint64 pid() const { return m_proc.processId(); }
    // The one folder of services this bus may start on demand; empty unless
    // the test writes a .service file there (read when a name is asked for).
    QString serviceDir() const { return m_dir.path() + QStringLiteral("/services"); }
    // A named connection of the test's own to this bus, closed with the bus.
    QDBusConnection connect(const QString& name) {
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }
    // Named connections opened elsewhere that must close before the bus goes.
    void closeWithBus(const QStringList& names) { m_names << names; }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    QString m_address;
    QStringList m_names;
};

// A call whose reply is awaited with the event loop running, so that objects
// of this same thread can answer it.
// The default deadline only bounds a peer that never answers: a Python mock
// on a loaded machine may take seconds.
inline QDBusMessage busCall(QDBusConnection conn, const QDBusMessage& msg, int ms = 20000) {
    QDBusPendingCall pending = conn.asyncCall(msg, ms);
    waitUntil([&] { return pending.isFinished(); }, ms + 500);
    return pending.reply();
}
