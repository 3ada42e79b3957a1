#pragma once
// What the power tests share: fake systemd tools, an X server and
// environment variables of the test's own. The private bus and its
// python3-dbusmock services come from DBusMock.h.

#include "DBusMock.h"
#include "OwnXServer.h"
#include "PrivateBus.h"
#include "TestUtil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace powertest {

// Fake `systemd-run` and `systemctl` first on PATH. A started "unit" is a
// process of the test's own that holds Vorla's lid lock on the private bus
// (unless "no-lock" is set); "fail-run" makes systemd-run fail, "fail-list"
// systemctl's list-units. Both tools log their arguments.
class FakeTools {
public:
    FakeTools() {
        const QString d = m_dir.path();
        write(d + "/systemd-run", R"SH(#!/bin/sh
d="$(dirname "$0")"
echo "$*" >> "$d/runs.log"
if [ -e "$d/fail-run" ]; then echo "Failed to start transient service unit: Access denied" >&2; exit 1; fi
unit=""; max=infinity
for a in "$@"; do
  case "$a" in --unit=*) unit="${a#--unit=}";; RuntimeMaxSec=*) max="${a#RuntimeMaxSec=}";; esac
done
echo "$max" > "$d/max-$unit"
if [ -e "$d/no-lock" ]; then echo none > "$d/unit-$unit"; exit 0; fi
# The unit holds its lock before systemd-run returns: a loaded machine may
# take seconds to start Python, longer than Vorla looks for a fresh lock.
/usr/bin/python3 -c '
import dbus, os, sys, time
m = dbus.SystemBus().get_object("org.freedesktop.login1", "/org/freedesktop/login1")
fd = m.Inhibit("handle-lid-switch:sleep", "Vorla", "Lid-closed mode", "block", dbus_interface="org.freedesktop.login1.Manager")
pid = os.fork()
if pid:
    with open(sys.argv[1], "w") as f:
        f.write("%d\n" % pid)
    os._exit(0)
time.sleep(600)
' "$d/unit-$unit" </dev/null >/dev/null 2>&1
exit 0
)SH");
        write(d + "/systemctl", R"SH(#!/bin/sh
d="$(dirname "$0")"
echo "$*" >> "$d/systemctl.log"
case "$2" in
  list-units) if [ -e "$d/fail-list" ]; then echo "Failed to connect to bus: No medium found" >&2; exit 1; fi
              for f in "$d"/unit-*; do [ -e "$f" ] && echo "${f##*/unit-} loaded active running Lid"; done ;;
  show) cat "$d/max-$6" 2>/dev/null || echo infinity ;;
  stop) if [ -e "$d/unit-$3" ]; then kill "$(cat "$d/unit-$3")" 2>/dev/null; rm -f "$d/unit-$3" "$d/max-$3"; fi ;;
esac
exit 0
)SH");
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", (d + ":").toUtf8() + m_oldPath);
    }
    ~FakeTools() {
        // Holders still running belong to this test: end them by their pid.
        for (const QString& f : QDir(m_dir.path()).entryList({"unit-*"})) {
            bool ok = false;
            const qint64 pid = read(f).trimmed().toLongLong(&ok);
            if (ok && pid > 0) ::kill(pid_t(pid), SIGTERM);
        }
        qputenv("PATH", m_oldPath);
    }
    QString dir() const { return m_dir.path(); }
    void set(const QString& flag, bool on) {
        if (on)
            write(m_dir.path() + "/" + flag, "");
        else
            QFile::remove(m_dir.path() + "/" + flag);
    }
    QString read(const QString& name) const {
        QFile f(m_dir.path() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QStringList runs() const { return read("runs.log").split('\n', Qt::SkipEmptyParts); }
    QStringList units() const { return QDir(m_dir.path()).entryList({"unit-*"}).replaceInStrings("unit-", ""); }

private:
    static void write(const QString& path, const QByteArray& text) {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

}  // namespace powertest

namespace powertest {

using XServer = OwnXServer;

// Sets an environment variable (unset: none) for the life of this object.
class EnvVar {
public:
    EnvVar(const char* name, const std::optional<QByteArray>& value) : m_name(name) {
        if (qEnvironmentVariableIsSet(name)) m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvVar() {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

}  // namespace powertest
