#pragma once
// A real KDE Plasma 5 desktop for the test: KWin headless (`--virtual`, one
// screen, with XWayland), plasmashell with its panel and tray, kded5 with its
// StatusNotifierWatcher and the activity manager plasmashell needs, on a
// session bus of the test's own (BusConfig.h: nothing starts on demand), in
// the PipeWire rig's runtime folder, so KWin's screen casts land on the
// rig's PipeWire. portal() adds the desktop portal with KDE's backend and
// the permission store that keeps its grants. Nothing reaches the machine's
// buses, settings or PipeWire.
//
// KWin trusts only clients it knows for its screenshots and fake input: this
// KWin is started with those checks off, so the test (kde_desktop.py) can
// look at the screen and answer the portal's dialog as the person would.
// Windows are placed undecorated at the top left corner, so a window's own
// coordinates (which is all a Wayland client knows) are the screen's.
//
// In a container KWin's binary carries a file capability (cap_sys_nice) that
// makes it fail to start: a copy without it is run. Every process ends with
// the object, or with the test should it die first. A missing tool, or a
// desktop that does not come up, is reported through skipReason().

#include "PrivateBus.h"
#include "WaylandRig.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QTemporaryDir>
#include <optional>

namespace wayland_test {

class KdeSession {
public:
    static constexpr auto libexec = "/usr/lib/x86_64-linux-gnu/libexec/";
    static constexpr int panelHeight = 44;  // Plasma's default panel, at the bottom

    KdeSession(const PipeWireRig& rig, QSize screen = QSize(1280, 720)) {
        m_dir.setAutoRemove(!qEnvironmentVariableIsSet("VORLA_KEEP_TEST_FILES"));
        if (const QString t = missingTool({"kwin_wayland", "plasmashell", "kded5", "Xwayland", "dbus-send"});
            !t.isEmpty()) {
            fail(QStringLiteral("%1 is not installed (see scripts/deps.sh)").arg(t));
            return;
        }
        if (!QFileInfo(QString::fromLatin1(libexec) + "kactivitymanagerd").isExecutable()) {
            fail("kactivitymanagerd is not installed (see scripts/deps.sh)");
            return;
        }
        if (m_bus.address().isEmpty()) {
            fail("no dbus-daemon");
            return;
        }
        m_conn = m_bus.connect(QStringLiteral("kde-session-test"));
        const QString root = m_dir.path();
        m_runtime = QFileInfo(rig.socketPath()).path();
        for (const char* sub : {"home", "config", "data", "cache", "state", "tmp"}) QDir().mkpath(root + "/" + sub);
        write(root + "/config/kwinrc",
              "[Windows]\nPlacement=ZeroCornered\n\n"
              "[org.kde.kdecoration2]\nNoPlugin=true\n\n"
              "[Compositing]\nAnimationSpeed=0\n");
        // No screen locker or idle dimming in the middle of a test.
        write(root + "/config/kscreenlockerrc", "[Daemon]\nAutolock=false\nLockOnResume=false\n");

        m_env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_SESSION_ID",
                              "SESSION_MANAGER", "QT_QPA_PLATFORM", "GDK_BACKEND", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            m_env.remove(v);
        m_env.insert("HOME", root + "/home");
        m_env.insert("XDG_CONFIG_HOME", root + "/config");
        m_env.insert("XDG_DATA_HOME", root + "/data");
        m_env.insert("XDG_CACHE_HOME", root + "/cache");
        m_env.insert("XDG_STATE_HOME", root + "/state");
        m_env.insert("TMPDIR", root + "/tmp");
        m_env.insert("XDG_RUNTIME_DIR", m_runtime);
        m_env.insert("XDG_SESSION_TYPE", "wayland");
        m_env.insert("XDG_CURRENT_DESKTOP", "KDE");
        m_env.insert("KDE_FULL_SESSION", "true");
        m_env.insert("KDE_SESSION_VERSION", "5");
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        // Never the machine's system bus.
        m_env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-system-bus");
        m_env.insert("LANG", "C.UTF-8");

        const QString kwin = root + "/kwin_wayland";
        if (!QFile::copy(QStandardPaths::findExecutable("kwin_wayland"), kwin)) {
            fail("cannot copy kwin_wayland");
            return;
        }
        QProcessEnvironment kwinEnv = m_env;
        kwinEnv.insert("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1");
        kwinEnv.insert("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1");
        // The session's own programs, each with a log of its own.
        if (!m_kwin.start(kwin,
                          {"--virtual", "--xwayland", "--width", QString::number(screen.width()), "--height",
                           QString::number(screen.height()), "--socket", "wayland-0"},
                          kwinEnv, root + "/kwin.log") ||
            !waitUntil(
                [&] {
                    return !m_kwin.running() || (QFileInfo::exists(m_runtime + "/wayland-0") &&
                                                 registered("org.kde.KWin") && !xDisplay().isEmpty());
                },
                60000) ||
            !m_kwin.running()) {
            fail("kwin_wayland cannot start here: " + log("kwin").right(1200));
            return;
        }
        m_env.insert("WAYLAND_DISPLAY", "wayland-0");
        m_env.insert("DISPLAY", xDisplay());
        QProcessEnvironment qt = m_env;
        qt.insert("QT_QPA_PLATFORM", "wayland");
        if (!m_kded.start("kded5", {}, qt, root + "/kded.log") ||
            !m_activities.start(QString::fromLatin1(libexec) + "kactivitymanagerd", {}, qt, root + "/kam.log") ||
            !waitUntil([&] { return registered("org.kde.kded5") && registered("org.kde.ActivityManager"); }, 60000)) {
            fail("kded5 or kactivitymanagerd did not start: " + log("kded").right(600) + log("kam").right(600));
            return;
        }
        // A Plasma session's kded loads the watcher with the session; a
        // kded started alone loads it when asked.
        QDBusMessage load = QDBusMessage::createMethodCall("org.kde.kded5", "/kded", "org.kde.kded5", "loadModule");
        load << QStringLiteral("statusnotifierwatcher");
        if (!busCall(m_conn, load).arguments().value(0).toBool()) {
            fail("kded5 has no StatusNotifierWatcher: " + log("kded").right(600));
            return;
        }
        // The test's pointer and keyboard, plugged in before the desktop
        // starts, stay for the whole session (kde_desktop.py's "hold").
        if (!m_input.startReading("/usr/bin/python3",
                                  {QStringLiteral(VORLA_SOURCE_DIR "/tests/wayland/kde_desktop.py"), "hold"}, m_env,
                                  root + "/input.log") ||
            !m_input.waitForLine("ready", 30000)) {
            fail("KWin's fake input does not answer: " + log("input").right(600));
            return;
        }
        if (!m_shell.start("plasmashell", {}, qt, root + "/plasmashell.log") ||
            !waitUntil([&] { return !m_shell.running() || hostRegistered(); }, 90000) || !m_shell.running()) {
            fail("plasmashell cannot start here: " + log("plasmashell").right(1200));
            return;
        }
    }

    // The desktop portal with KDE's backend, and the permission store that
    // keeps the grants it gives. The backend speaks to the accessibility
    // bus, so the test can read its dialog.
    bool portal() {
        const QString frontend = "/usr/libexec/xdg-desktop-portal";
        const QString store = "/usr/libexec/xdg-permission-store";
        const QString backend = QString::fromLatin1(libexec) + "xdg-desktop-portal-kde";
        const QString a11y = "/usr/libexec/at-spi-bus-launcher";
        for (const QString& p : {frontend, store, backend, a11y})
            if (!QFileInfo(p).isExecutable())
                return fail(QStringLiteral("%1 is not installed (see scripts/deps.sh)").arg(QFileInfo(p).fileName()));
        QProcessEnvironment qt = m_env;
        qt.insert("QT_QPA_PLATFORM", "wayland");
        qt.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        const QString root = m_dir.path();
        if (!m_a11y.start(a11y, {"--launch-immediately"}, m_env, root + "/a11y.log") ||
            !waitUntil([&] { return registered("org.a11y.Bus"); }, 30000))
            return fail("at-spi-bus-launcher did not start: " + log("a11y").right(600));
        if (!m_store.start(store, {"--replace"}, m_env, root + "/permission-store.log") ||
            !waitUntil([&] { return registered("org.freedesktop.impl.portal.PermissionStore"); }, 30000))
            return fail("xdg-permission-store did not start: " + log("permission-store").right(600));
        if (!m_backend.start(backend, {}, qt, root + "/portal-kde.log") ||
            !waitUntil([&] { return registered("org.freedesktop.impl.portal.desktop.kde"); }, 60000))
            return fail("xdg-desktop-portal-kde did not start: " + log("portal-kde").right(600));
        if (!m_frontend.start(frontend, {"--verbose"}, m_env, root + "/portal.log") ||
            !waitUntil([&] { return registered("org.freedesktop.portal.Desktop"); }, 60000))
            return fail("xdg-desktop-portal did not start: " + log("portal").right(600));
        return true;
    }

    QString skipReason() const { return m_skip; }
    bool shellRunning() const { return m_shell.running(); }
    QString log(const QString& which) const { return readText(m_dir.path() + "/" + which + ".log"); }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }
    // The test's own connection to the session bus.
    QDBusConnection bus() const { return m_conn; }
    QString busAddress() const { return m_bus.address(); }
    // What a program of the session gets: Wayland, XWayland, the bus.
    QProcessEnvironment sessionEnv() const { return m_env; }

    // The XWayland display KWin started, as ":N"; empty before it has one.
    QString xDisplay() const {
        const qint64 kwin = m_kwin.pid();
        if (kwin <= 0) return {};
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + pid + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            const int close = text.lastIndexOf(')');
            if (close < 0 || !text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1).startsWith("Xwayland"))
                continue;
            if (text.mid(close + 2).split(' ').value(1).toLongLong() != kwin) continue;
            QFile cmd("/proc/" + pid + "/cmdline");
            if (!cmd.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& arg : cmd.readAll().split('\0'))
                if (arg.startsWith(':')) return QString::fromLatin1(arg);
        }
        return {};
    }

    // Runs kde_desktop.py (the person at the machine); its output, or none
    // when it failed (its errors in commands.log).
    std::optional<QByteArray> hands(const QStringList& args, int ms = 60000) const {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.setStandardErrorFile(path("commands.log"), QIODevice::Append);
        p.start("/usr/bin/python3",
                QStringList{QStringLiteral(VORLA_SOURCE_DIR "/tests/wayland/kde_desktop.py")} + args);
        // The test's own D-Bus peers (the portal session under test) keep
        // being served meanwhile.
        if (!p.waitForStarted(10000) || !waitUntil([&] { return p.state() == QProcess::NotRunning; }, ms)) {
            p.kill();
            p.waitForFinished(2000);
            return std::nullopt;
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
        return p.readAllStandardOutput();
    }
    QImage screenshot() {
        const QString file = path(QStringLiteral("shot-%1.ppm").arg(++m_shots));
        return hands({"shot", file}) ? QImage(file).convertToFormat(QImage::Format_RGB32) : QImage();
    }
    bool click(QPoint at) { return hands({"click", QString::number(at.x()), QString::number(at.y())}).has_value(); }
    bool key(int linuxCode) { return hands({"key", QString::number(linuxCode)}).has_value(); }
    // Waits for the portal's dialog and answers it as the person would
    // ("Share"): whether a dialog came.
    bool answerDialog(int ms) {
        const auto out = hands({"answer", QString::number(ms / 1000.0)}, ms + 30000);
        return out && out->startsWith("answered");
    }

    // The items plasmashell's tray is given, as "service/path".
    QStringList trayItems() {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                          "org.freedesktop.DBus.Properties", "Get");
        msg << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = busCall(m_conn, msg);
        if (reply.arguments().isEmpty()) return {};
        const QVariant v = reply.arguments().first().value<QDBusVariant>().variant();
        return v.canConvert<QDBusArgument>() ? qdbus_cast<QStringList>(v.value<QDBusArgument>()) : v.toStringList();
    }
    bool registered(const QString& name) const { return m_conn.interface()->isServiceRegistered(name).value(); }

private:
    bool fail(const QString& why) {
        if (m_skip.isEmpty()) m_skip = why;
        return false;
    }
    static void write(const QString& path, const QByteArray& text) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }
    bool hostRegistered() {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                          "org.freedesktop.DBus.Properties", "Get");
        msg << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage reply = busCall(m_conn, msg, 5000);
        return !reply.arguments().isEmpty() && reply.arguments().first().value<QDBusVariant>().variant().toBool();
    }

    QTemporaryDir m_dir;
    PrivateBus m_bus;
    QDBusConnection m_conn{QString()};
    QString m_skip;
    QString m_runtime;
    QProcessEnvironment m_env;
    int m_shots = 0;
    // Stopped in the opposite order: the portal first, KWin last, the bus after all.
    Child m_kwin;
    Child m_input;
    Child m_kded;
    Child m_activities;
    Child m_shell;
    Child m_a11y;
    Child m_store;
    Child m_backend;
    Child m_frontend;
};

}  // namespace wayland_test
