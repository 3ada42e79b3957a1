#pragma once
// A headless sway with a session bus of its own, in a folder of the test's
// own, for tests that need a real compositor. Nothing of the machine's
// session is used: every program started here gets exactly the session's
// variables (and a bus address that leads nowhere for the system bus).
//
// Sway refuses to run as root. Run as root, the compositor and whatever a
// test runs "as the user" run as `nobody`; the folder is handed to it. Every
// process is killed with the test, should the test die first, and stopped
// with the object otherwise: a subclass's processes first, then sway, then
// the bus. A missing tool is reported through skipReason(), for GTEST_SKIP.

#include "BusConfig.h"
#include "WaylandRig.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace wayland_test {

class SwaySession {
public:
    struct Options {
        QSize output{};  // in logical pixels
        int scale = 1;
        bool xwayland = false;
        QString moreConfig{};      // more lines of sway's configuration
        bool busAsUser = false;    // the session bus runs as the compositor's user
        QString connectionName{};  // of the test's own connection to the bus
        QStringList tools{};       // needed besides sway's own
    };

    explicit SwaySession(Options options) : m_options(std::move(options)) {
        m_dir.setAutoRemove(!qEnvironmentVariableIsSet("VORLA_KEEP_TEST_FILES"));
        QStringList tools = QStringList{"sway", "swaymsg", "dbus-daemon", "env", "setpriv"} + m_options.tools;
        if (m_options.xwayland) tools << "Xwayland";
        if (const QString t = missingTool(tools); !t.isEmpty()) {
            fail(QStringLiteral("%1 is not installed (see scripts/deps.sh)").arg(t));
            return;
        }
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("nobody");
            if (!pw) {
                fail("sway refuses to run as root and there is no user `nobody` to run it");
                return;
            }
            m_user = User{pw->pw_uid, pw->pw_gid};
        }
        makeFolders({"run", "home", "home/.config", "home/tmp"});
        QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The first line sway runs says where its displays are.
        write("sway.conf",
              QStringLiteral("output HEADLESS-1 resolution %1x%2 scale %3\n"
                             "xwayland %4\n"
                             "exec sh -c 'echo \"$WAYLAND_DISPLAY ${DISPLAY:-}\" > %5.tmp && mv %5.tmp %5'\n")
                      .arg(m_options.output.width() * m_options.scale)
                      .arg(m_options.output.height() * m_options.scale)
                      .arg(m_options.scale)
                      .arg(m_options.xwayland ? "enable" : "disable")
                      .arg(path("run/session"))
                      .toUtf8() +
                  m_options.moreConfig.toUtf8());
        // Any user may connect: the test's own connection too. No service
        // folders: nothing on this bus is started on demand.
        write("bus.conf", testbus::configText({"unix:path=" + path("run/bus"), {}, true}));
        handToUser({"", "run", "home", "home/.config", "home/tmp", "sway.conf", "bus.conf"});
    }

    ~SwaySession() {
        if (!m_conn.name().isEmpty()) QDBusConnection::disconnectFromBus(m_conn.name());
    }
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    QString skipReason() const { return m_skip; }
    QDBusConnection bus() const { return m_conn; }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }
    QString log(const QString& which) const { return readText(path("run/" + which + ".log")); }
    // The compositor's socket, as a full path (a client of another user has a runtime folder of its own).
    QString waylandSocket() const { return path("run/" + m_wayland); }
    QString xDisplay() const { return m_display; }

    // Runs a short command as the user with the session's variables; its
    // output, or none when it failed. Its errors go to commands.log.
    std::optional<QByteArray> runAs(const QString& program, const QStringList& args, int ms = 15000) const {
        QProcess p;
        p.setProgram("setpriv");
        p.setArguments(wrap(true, sessionEnv(), program, args));
        p.setStandardErrorFile(path("run/commands.log"), QIODevice::Append);
        p.start();
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished(2000);
            return std::nullopt;
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
        return p.readAllStandardOutput();
    }

protected:
    // Records why the session cannot be used; answers false, for chains of steps.
    bool fail(const QString& why) {
        if (m_skip.isEmpty()) m_skip = why;
        return false;
    }
    bool ok() const { return m_skip.isEmpty(); }

    bool makeFolders(const QStringList& subs) {
        for (const QString& sub : subs)
            if (!QDir().mkpath(path(sub))) return fail("cannot make the test's folders");
        return true;
    }
    void write(const QString& name, const QByteArray& text) {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
    }
    // The folder's entries that the compositor's user must own.
    bool handToUser(const QStringList& subs) {
        if (!m_user) return true;
        for (const QString& sub : subs)
            if (::chown(QFile::encodeName(sub.isEmpty() ? m_dir.path() : path(sub)).constData(), m_user->uid,
                        m_user->gid) != 0)
                return fail("cannot hand the test's folder to `nobody`");
        return true;
    }
    bool asAnotherUser() const { return m_user.has_value(); }

    // The variables every program of the session gets, and nothing else.
    QStringList sessionEnv() const {
        QStringList env = {
            "HOME=" + path("home"), "XDG_RUNTIME_DIR=" + path("run"), "XDG_CONFIG_HOME=" + path("home/.config"),
            "XDG_DATA_HOME=" + path("home/.local/share"), "XDG_CACHE_HOME=" + path("home/.cache"),
            "XDG_STATE_HOME=" + path("home/.local/state"), "XDG_CURRENT_DESKTOP=sway", "TMPDIR=" + path("home/tmp"),
            "PATH=" + qEnvironmentVariable("PATH", "/usr/local/bin:/usr/bin:/bin"), "LANG=C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path("run/bus"),
            // Never the machine's system bus.
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + path("run/no-system-bus"), "SWAYSOCK=" + path("run/sway.sock"),
            // GTK's helpers (accessibility bus, virtual file systems, dconf) stay out.
            "NO_AT_BRIDGE=1", "GTK_A11Y=none", "GIO_USE_VFS=local", "GSETTINGS_BACKEND=memory"};
        if (!m_wayland.isEmpty()) env << "WAYLAND_DISPLAY=" + m_wayland;
        if (!m_display.isEmpty()) env << "DISPLAY=" + m_display;
        return env;
    }

    // setpriv's arguments: `program` with exactly `env`, as `nobody` when
    // `asUser` and the test runs as root, killed with the test in any case.
    QStringList wrap(bool asUser, const QStringList& env, const QString& program, const QStringList& args) const {
        QStringList out;
        if (asUser && m_user)
            out << QStringLiteral("--reuid=%1").arg(m_user->uid) << QStringLiteral("--regid=%1").arg(m_user->gid)
                << "--clear-groups";
        out << "--pdeathsig=SIGKILL"
            << "--"
            << "env"
            << "-i" << env << program << args;
        return out;
    }
    // Starts a program of the session, its output in run/LOGNAME.log.
    bool run(Child& child, bool asUser, const QStringList& env, const QString& program, const QStringList& args,
             const QString& logName) const {
        return child.start("setpriv", wrap(asUser, env, program, args), QProcessEnvironment::systemEnvironment(),
                           path("run/" + logName + ".log"));
    }

    // The bus, then the test's connection to it, then the compositor.
    bool startBusAndSway() { return ok() && startBus() && startSway(); }

private:
    struct User {
        uid_t uid;
        gid_t gid;
    };

    bool startBus() {
        if (!run(m_busProc, m_options.busAsUser, sessionEnv(), "dbus-daemon",
                 {"--nofork", "--config-file=" + path("bus.conf")}, "bus") ||
            !waitUntil([&] { return QFileInfo::exists(path("run/bus")); }, 10000))
            return fail("the session bus did not start: " + log("bus").right(400));
        // The socket's file exists from its bind on, a moment before the
        // daemon listens: a refused connection is tried again.
        static int connections = 0;
        waitUntil(
            [&] {
                const QString name = QStringLiteral("%1-%2").arg(m_options.connectionName).arg(++connections);
                m_conn = QDBusConnection::connectToBus("unix:path=" + path("run/bus"), name);
                if (m_conn.isConnected()) return true;
                QDBusConnection::disconnectFromBus(name);
                return !m_busProc.running();
            },
            10000);
        if (!m_conn.isConnected())
            return fail("the test could not reach the session bus: " + m_conn.lastError().message());
        return true;
    }

    bool startSway() {
        const QStringList env = sessionEnv() + QStringList{"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                                           "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1"};
        if (!run(m_sway, true, env, "sway", {"-c", path("sway.conf")}, "sway") ||
            !waitUntil([&] { return QFileInfo::exists(path("run/session")) || !m_sway.running(); }, 15000) ||
            !QFileInfo::exists(path("run/session")))
            return fail("sway did not start: " + log("sway").right(800));
        const QStringList session = readText(path("run/session")).split(' ', Qt::SkipEmptyParts);
        m_wayland = session.value(0).trimmed();
        m_display = session.value(1).trimmed();
        if (m_wayland.isEmpty() || (m_options.xwayland && m_display.isEmpty()))
            return fail("sway gave no display: " + readText(path("run/session")));
        return true;
    }

    Options m_options;
    QTemporaryDir m_dir;
    QString m_skip;
    std::optional<User> m_user;
    QString m_wayland;
    QString m_display;
    QDBusConnection m_conn{QString()};
    // Stopped in the opposite order: sway first, the bus last.
    Child m_busProc;
    Child m_sway;
};

}  // namespace wayland_test
