#pragma once
// A python3-dbusmock service on the test's own bus, which stands for both the
// system and the session bus: never the machine's own.

#include "EndsWithTest.h"
#include "PrivateBus.h"
#include "TestUtil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class DBusMock {
public:
    // `args` follow "python3 -m dbusmock": a template ("--template", "logind";
    // "--system" or "--session" where the role matters), or a bus name, an
    // object path and an interface. Its errors go to the test's output.
    DBusMock(const PrivateBus& bus, const QStringList& args) : DBusMock(bus.address(), args) {}
    // On another bus of the test's own, given by its address.
    DBusMock(const QString& busAddress, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_proc.setProcessEnvironment(env);
        m_proc.setStandardOutputFile(QProcess::nullDevice());
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endsWithTest(m_proc);
        // Debian's interpreter: the first python3 on PATH may lack the module.
        m_proc.start(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + args);
        m_started = m_proc.waitForStarted(5000);
    }
    ~DBusMock() { stop(); }
    DBusMock(const DBusMock&) = delete;
    DBusMock& operator=(const DBusMock&) = delete;

    bool started() const { return m_started; }
    bool running() const { return m_proc.state() == QProcess::Running; }
    void stop() { endProcess(m_proc); }
    // Waits, with a deadline, until `name` is owned on `conn`.
    static bool waitForName(QDBusConnection conn, const QString& name, int ms = 15000) {
        return waitUntil([&] { return conn.interface()->isServiceRegistered(name).value(); }, ms);
    }

private:
    QProcess m_proc;
    bool m_started = false;
};
