#pragma once
// A real GNOME Shell for the test: headless, with one virtual monitor, on
// the test's own bus (the fake portal's, standing in for the system bus too,
// where python3-dbusmock's logind lives: the shell quits without logind),
// with the PipeWire rig's runtime folder as its own, so its screen casts
// land on the rig's PipeWire. The AppIndicator extension is enabled through
// a settings key file of the session's own, with a small extension of the
// rig's that keeps the shell out of its overview at start-up, so that the
// first input a test sends is its own to check. Nothing reaches the
// machine's buses, settings or PipeWire.
//
// A missing tool, or a shell that does not come up, is reported through
// skipReason(), for GTEST_SKIP.

#include "WaylandRig.h"

#include <QDBusConnectionInterface>
#include <QFileInfo>

namespace wayland_test {

class GnomeSession {
public:
    static constexpr auto extension = "ubuntu-appindicators@ubuntu.com";
    static constexpr auto noOverview = "vorla-test-no-overview@vorla";

    GnomeSession(FakePortal& bus, const PipeWireRig& rig, QSize monitor = QSize(1600, 900)) {
        if (const QString t = missingTool({"gnome-shell"}); !t.isEmpty()) {
            m_skip = QStringLiteral("%1 is not installed (see scripts/deps.sh)").arg(t);
            return;
        }
        if (!QFileInfo::exists("/usr/share/gnome-shell/extensions/" + QString::fromLatin1(extension))) {
            m_skip = "gnome-shell-extension-appindicator is not installed (see scripts/deps.sh)";
            return;
        }
        const QString root = m_dir.path();
        m_runtime = QFileInfo(rig.socketPath()).path();
        for (const char* sub : {"home", "config/glib-2.0/settings", "data", "cache", "state"})
            QDir().mkpath(root + "/" + sub);
        // The shell shows its overview at start-up only while the session
        // mode has one: the mode has none until start-up is over.
        const QString own = root + "/data/gnome-shell/extensions/" + QString::fromLatin1(noOverview);
        QDir().mkpath(own);
        write(own + "/metadata.json", R"({"uuid": ")" + QByteArray(noOverview) +
                                          R"(", "name": "No overview at start-up", "description": "Vorla's tests",
                                          "shell-version": ["43", "44", "45"]})");
        write(own + "/extension.js", R"(const Main = imports.ui.main;
function init() {}
function enable() {
    if (!Main.layoutManager._startingUp) return;
    const had = Main.sessionMode.hasOverview;
    Main.sessionMode.hasOverview = false;
    const id = Main.layoutManager.connect('startup-complete', () => {
        Main.sessionMode.hasOverview = had;
        Main.layoutManager.disconnect(id);
    });
}
function disable() {}
)");
        // The shell's settings, read once at its start.
        write(root + "/config/glib-2.0/settings/keyfile",
              "[org/gnome/shell]\nenabled-extensions=['" + QByteArray(extension) + "', '" + QByteArray(noOverview) +
                  "']\nwelcome-dialog-last-shown-version='999'\n\n"
                  "[org/gnome/desktop/interface]\nenable-animations=false\n\n"
                  // A layout with letters beyond ASCII, for typed text.
                  "[org/gnome/desktop/input-sources]\nsources=[('xkb', 'de')]\n\n"
                  "[org/gnome/desktop/session]\nidle-delay=uint32 0\n\n"
                  "[org/gnome/desktop/screensaver]\nlock-enabled=false\n");

        m_env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_SESSION_ID",
                              "GNOME_SHELL_SESSION_MODE", "SESSION_MANAGER"})
            m_env.remove(v);
        m_env.insert("HOME", root + "/home");
        m_env.insert("XDG_CONFIG_HOME", root + "/config");
        m_env.insert("XDG_DATA_HOME", root + "/data");
        m_env.insert("XDG_CACHE_HOME", root + "/cache");
        m_env.insert("XDG_STATE_HOME", root + "/state");
        m_env.insert("XDG_RUNTIME_DIR", m_runtime);
        m_env.insert("XDG_SESSION_TYPE", "wayland");
        m_env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        m_env.insert("GSETTINGS_BACKEND", "keyfile");
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        // The AppIndicator extension's own account of the items, for a failure's message.
        m_env.insert("G_MESSAGES_DEBUG", "Ubuntu-AppIndicators");
        m_env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
        m_env.insert("NO_AT_BRIDGE", "1");
        m_env.insert("GIO_USE_VFS", "local");

        const QString size = QStringLiteral("%1x%2").arg(monitor.width()).arg(monitor.height());
        if (!m_shell.start("gnome-shell", {"--headless", "--wayland", "--no-x11", "--virtual-monitor", size}, m_env,
                           root + "/gnome-shell.log")) {
            m_skip = "gnome-shell did not start";
            return;
        }
        QDBusConnection conn = bus.client();
        const bool up = waitUntil(
            [&] {
                return !m_shell.running() ||
                       (conn.interface()->isServiceRegistered("org.gnome.Mutter.RemoteDesktop").value() &&
                        conn.interface()->isServiceRegistered("org.gnome.Mutter.ScreenCast").value() &&
                        conn.interface()->isServiceRegistered("org.gnome.Shell").value() &&
                        QFileInfo::exists(m_runtime + "/wayland-0"));
            },
            60000);
        if (!up || !m_shell.running()) {
            m_skip = "gnome-shell cannot start here: " + log().right(1200);
            return;
        }
    }

    QString skipReason() const { return m_skip; }
    QString log() const { return readText(m_dir.path() + "/gnome-shell.log"); }
    QString runtimeDir() const { return m_runtime; }
    // For a Wayland client of the session.
    QProcessEnvironment clientEnv() const {
        QProcessEnvironment env = m_env;
        env.insert("WAYLAND_DISPLAY", "wayland-0");
        env.insert("GDK_BACKEND", "wayland");
        return env;
    }

private:
    static void write(const QString& path, const QByteArray& text) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }

    QTemporaryDir m_dir;
    QString m_skip;
    QString m_runtime;
    QProcessEnvironment m_env;
    Child m_shell;
};

}  // namespace wayland_test
