#pragma once
// A D-Bus daemon of the test's own: tests never touch the machine's buses.
// It listens on a socket in a temporary folder and is stopped with the object.

#include "TestUtil.h"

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
    // `activation` false: a configuration of its own that starts no
    // services, so a name is owned only when the test starts its owner.
    explicit PrivateBus(bool activation = true) {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid()) return;
        QString config = QStringLiteral("--session");
        if (!activation) {
            QFile file(m_dir.path() + QStringLiteral("/bus.conf"));
            if (!file.open(QIODevice::WriteOnly)) return;
            file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
            config = QStringLiteral("--config-file=") + file.fileName();
        }
        m_proc.setProgram(daemon);
        m_proc.setArguments({config, QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                             QStringLiteral("--address=unix:path=") + m_dir.path() + QStringLiteral("/bus")});
        m_proc.setStandardErrorFile(QProcess::nullDevice());
        m_proc.start();
        if (!m_proc.waitForStarted(5000)) return;
        QElapsedTimer clock;
        clock.start();
        while (!m_proc.canReadLine() && clock.elapsed() < 5000) m_proc.waitForReadyRead(100);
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
inline QDBusMessage busCall(QDBusConnection conn, const QDBusMessage& msg, int ms = 5000) {
    QDBusPendingCall pending = conn.asyncCall(msg, ms);
    waitUntil([&] { return pending.isFinished(); }, ms + 500);
    return pending.reply();
}
