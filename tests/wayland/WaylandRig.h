#pragma once
// The Wayland test rig: a fake xdg-desktop-portal (fake_portal.py) on a
// private session bus, and a PipeWire daemon of the test's own with
// WirePlumber (which links a stream to the node it asks for) and GStreamer
// video sources on it. Nothing touches the machine's buses or its PipeWire:
// the daemons get their own runtime and configuration folders, and no bus.
//
// Every process started here is killed when its object goes, and by the
// kernel should the test process die first. A missing tool is reported
// through skipReason(), for GTEST_SKIP.

#include "EndsWithTest.h"
#include "PrivateBus.h"
#include "TestUtil.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <signal.h>
#include <sys/prctl.h>

namespace wayland_test {

// One child process, ended with the object.
class Child {
public:
    Child() { endsWithTest(m_proc); }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               const QString& logFile = {}) {
        m_proc.setProcessEnvironment(env);
        if (logFile.isEmpty()) {
            m_proc.setStandardOutputFile(QProcess::nullDevice());
            m_proc.setStandardErrorFile(QProcess::nullDevice());
        } else {
            m_proc.setStandardOutputFile(logFile);
            m_proc.setStandardErrorFile(logFile, QIODevice::Append);
        }
        m_proc.start(program, args);
        return m_proc.waitForStarted(5000);
    }
    // Standard output read line by line (the error stream goes to `logFile`).
    bool startReading(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      const QString& logFile) {
        m_proc.setProcessEnvironment(env);
        m_proc.setStandardErrorFile(logFile);
        m_proc.start(program, args);
        return m_proc.waitForStarted(5000);
    }
    // A line to the child's standard input (one started with startReading).
    bool writeLine(const QByteArray& line) {
        return m_proc.write(line + '\n') == line.size() + 1 && m_proc.waitForBytesWritten(5000);
    }
    bool waitForLine(const QByteArray& line, int ms) {
        return waitForLineWhere([&](const QByteArray& l) { return l == line; }, ms);
    }
    bool waitForLinePrefix(const QByteArray& prefix, int ms) {
        return waitForLineWhere([&](const QByteArray& l) { return l.startsWith(prefix); }, ms);
    }
    bool waitForLineWhere(const std::function<bool(const QByteArray&)>& match, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && m_proc.state() == QProcess::Running) {
            while (m_proc.canReadLine())
                if (match(m_proc.readLine().trimmed())) return true;
            m_proc.waitForReadyRead(50);
        }
        return false;
    }
    void stop() { endProcess(m_proc, 3000); }
    bool running() const { return m_proc.state() == QProcess::Running; }
    qint64 pid() const { return m_proc.processId(); }
    // Whether it ended within `ms`; `normal` tells an exit from a signal's end.
    bool waitForExit(int ms, bool* normal = nullptr) {
        const bool ended = m_proc.state() == QProcess::NotRunning || m_proc.waitForFinished(ms);
        if (normal) *normal = ended && m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
        return ended;
    }

private:
    QProcess m_proc;
};

inline QString missingTool(const QStringList& tools) {
    for (const QString& t : tools)
        if (QStandardPaths::findExecutable(t).isEmpty()) return t;
    return {};
}

// Whether the machine has a DRM render node (/dev/dri/renderD*), which
// compositors and portals need to put a picture into a screen cast.
inline bool hasRenderNode() { return !QDir("/dev/dri").entryList({"renderD*"}, QDir::System).isEmpty(); }

// Whether Qt's Wayland platform plugin (qt6-wayland) is installed.
inline bool hasQtWaylandPlatform() {
    return !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms")
                .entryList({"libqwayland*.so"}, QDir::Files)
                .isEmpty();
}

inline QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A PipeWire daemon with WirePlumber, in a runtime folder of its own. Its
// deadlines only bound a tool that never comes up: on a loaded machine
// GStreamer and PipeWire take many seconds to start.
// WirePlumber quits without a session bus, so the two get a private one of
// their own (not the fake portal's: PipeWire would take the portal's
// process for a sandbox's and restrict its connections).
class PipeWireRig {
public:
    PipeWireRig() {
        if (const QString t = missingTool({"pipewire", "wireplumber", "pw-dump", "gst-launch-1.0", "gst-inspect-1.0"});
            !t.isEmpty()) {
            m_skip = QStringLiteral("%1 is not installed (see scripts/deps.sh)").arg(t);
            return;
        }
        const QString root = m_dir.path();
        QDir().mkpath(root + "/run");
        QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // WirePlumber's device monitors would reach the machine's sound
        // cards, cameras and Bluetooth: only its linking policy is wanted.
        QDir().mkpath(root + "/config/wireplumber/main.lua.d");
        QDir().mkpath(root + "/config/wireplumber/bluetooth.lua.d");
        write(root + "/config/wireplumber/main.lua.d/60-test.lua",
              "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
        write(root + "/config/wireplumber/bluetooth.lua.d/60-test.lua", "bluez_monitor.enabled = false\n");

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", root);
        m_env.insert("XDG_RUNTIME_DIR", root + "/run");
        m_env.insert("XDG_CONFIG_HOME", root + "/config");
        m_env.insert("XDG_CACHE_HOME", root + "/cache");
        m_env.insert("XDG_STATE_HOME", root + "/state");
        if (m_bus.address().isEmpty()) {
            m_skip = "no dbus-daemon";
            return;
        }
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        // Never the machine's system bus.
        m_env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
        for (const char* v : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_DEBUG", "WIREPLUMBER_DEBUG"})
            m_env.remove(v);

        for (const char* element : {"videotestsrc", "pipewiresink"}) {
            QProcess inspect;
            inspect.setProcessEnvironment(m_env);
            inspect.start("gst-inspect-1.0", {element});
            // The first look builds GStreamer's plugin registry: slow on a busy machine.
            if (!inspect.waitForFinished(90000) || inspect.exitStatus() != QProcess::NormalExit ||
                inspect.exitCode() != 0) {
                m_skip = QStringLiteral("GStreamer's %1 is not installed (see scripts/deps.sh)").arg(element);
                return;
            }
        }
        if (!m_pipewire.start("pipewire", {}, m_env, root + "/pipewire.log")) {
            m_skip = "pipewire did not start";
            return;
        }
        if (!waitUntil([&] { return QFileInfo::exists(socketPath()); }, 60000)) {
            m_skip = "pipewire did not open its socket: " + readText(root + "/pipewire.log").right(600);
            return;
        }
        if (!m_wireplumber.start("wireplumber", {}, m_env, root + "/wireplumber.log")) {
            m_skip = "wireplumber did not start";
            return;
        }
    }

    // Empty when the rig runs.
    QString skipReason() const { return m_skip; }
    QString socketPath() const { return m_dir.path() + "/run/pipewire-0"; }
    QString log(const QString& which) const { return readText(m_dir.path() + "/" + which + ".log"); }

    // A live GStreamer source named `name`; its node id, or 0 (the reason in `error`).
    //
    // pipewiresink runs as a follower, its cycles driven by the daemon's own
    // driver, not as the driver of its stream (mode=provide). A driving
    // pipewiresink (PipeWire 0.3.65) hears of a free buffer only in the cycle
    // its own next picture starts, and each such cycle sends one picture.
    // When its pictures come faster than a loaded reader's cycles (or
    // GStreamer renders the live pictures it owes in a burst), they pile up
    // in its queue until every buffer is out; the next picture then waits for
    // a free buffer that only a next picture would announce, and the source
    // stops for good while the reader sits idle. A follower hears in every
    // cycle of the driver.
    quint32 addSource(const QString& name, const QString& format, QSize size, const QString& pattern,
                      QString* error = nullptr, int fps = 15) {
        auto child = std::make_unique<Child>();
        const QString caps = QStringLiteral("video/x-raw,format=%1,width=%2,height=%3,framerate=%4/1")
                                 .arg(format)
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(fps);
        const QStringList args = {"videotestsrc",
                                  "is-live=true",
                                  "pattern=" + pattern,
                                  "!",
                                  caps,
                                  "!",
                                  "pipewiresink",
                                  "stream-properties=p,media.class=Video/Source,node.name=" + name};
        const QString logFile = m_dir.path() + "/" + name + ".log";
        if (!child->start("gst-launch-1.0", args, m_env, logFile)) {
            if (error) *error = "gst-launch-1.0 did not start";
            return 0;
        }
        quint32 id = 0;
        waitUntil(
            [&] {
                id = nodeId(name);
                return id != 0 || !child->running();
            },
            60000);
        if (!id && error) *error = "no PipeWire node from the source: " + readText(logFile).right(600);
        if (id) m_sources.insert(name, std::shared_ptr<Child>(std::move(child)));
        return id;
    }
    // The source goes away, as a compositor's stream does when sharing ends.
    void removeSource(const QString& name) {
        if (auto s = m_sources.take(name)) s->stop();
    }

    // The id of the node called `name`, from pw-dump; 0 when there is none.
    quint32 nodeId(const QString& name) {
        QProcess dump;
        dump.setProcessEnvironment(m_env);
        dump.start("pw-dump", {});
        if (!dump.waitForFinished(5000)) {
            dump.kill();
            dump.waitForFinished(1000);
            return 0;
        }
        for (const QJsonValue& v : QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
            const QJsonObject o = v.toObject();
            const QJsonObject props = o["info"].toObject()["props"].toObject();
            if (o["type"].toString().endsWith("Node") && props["node.name"].toString() == name)
                return quint32(o["id"].toInt());
        }
        return 0;
    }

private:
    static void write(const QString& path, const QByteArray& text) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }

    QTemporaryDir m_dir;
    PrivateBus m_bus;
    QString m_skip;
    QProcessEnvironment m_env;
    Child m_pipewire;
    Child m_wireplumber;
    QMap<QString, std::shared_ptr<Child>> m_sources;
};

// Stands in for PipeWire's socket where only the portal's answers matter.
struct ListeningSocket {
    ListeningSocket() { server.listen(dir.path() + "/pipewire-0"); }
    QString path() const { return server.fullServerName(); }
    QTemporaryDir dir;
    QLocalServer server;
};

// fake_portal.py on a private bus, and the test's connection to it.
class FakePortal {
public:
    // `config` as fake_portal.py takes it (see its `config`). With `run`
    // false the bus has no portal until start().
    explicit FakePortal(const QJsonObject& config = {}, bool run = true) {
        if (m_bus.address().isEmpty()) {
            m_skip = "no dbus-daemon";
            return;
        }
        m_client = m_bus.connect(QStringLiteral("wayland-test-client"));
        m_control = m_bus.connect(QStringLiteral("wayland-test-control"));
        if (run) start(config);
    }

    bool start(const QJsonObject& config) {
        const QString python = "/usr/bin/python3";
        QProcess probe;
        probe.start(python, {"-c", "import dbus, dbus.mainloop.glib; from gi.repository import GLib"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            m_skip = "/usr/bin/python3 lacks dbus or gi (python3-dbus, python3-gi)";
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        m_proc = std::make_unique<Child>();
        const QString script = QStringLiteral(VORLA_SOURCE_DIR "/tests/wayland/fake_portal.py");
        const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
        if (!m_proc->startReading(python, {script, m_bus.address(), QString::fromUtf8(json)}, env,
                                  m_logDir.path() + "/portal.log") ||
            !m_proc->waitForLine("ready", 60000)) {
            m_skip = "fake_portal.py did not start: " + readText(m_logDir.path() + "/portal.log").right(800);
            return false;
        }
        return true;
    }
    void kill() {
        if (m_proc) m_proc->stop();
    }

    QString skipReason() const { return m_skip; }
    // The connection the code under test uses.
    QDBusConnection client() const { return m_client; }
    QString address() const { return m_bus.address(); }

    void configure(const QJsonObject& config) {
        control("Configure", {QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))});
    }
    QJsonArray calls() {
        const QDBusMessage r = control("Calls");
        return QJsonDocument::fromJson(r.arguments().value(0).toString().toUtf8()).array();
    }
    // Calls whose method is one of `methods` (all when empty).
    QJsonArray calls(const QStringList& methods) {
        QJsonArray out;
        for (const QJsonValue& c : calls())
            if (methods.isEmpty() || methods.contains(c["method"].toString())) out << c;
        return out;
    }
    // Waits until at least `n` calls of `methods` were recorded.
    QJsonArray waitForCalls(const QStringList& methods, int n, int ms = 20000) {
        QJsonArray got;
        waitUntil(
            [&] {
                got = calls(methods);
                return got.size() >= n;
            },
            ms);
        return got;
    }
    void reset() { control("Reset"); }
    uint dialogs() { return control("Dialogs").arguments().value(0).toUInt(); }
    // The desktop ends every session.
    uint closeSessions() { return control("CloseSessions").arguments().value(0).toUInt(); }
    // The desktop ends every inhibition it holds, answering `code`.
    uint endInhibitions(uint code = 2) { return control("EndInhibitions", {code}).arguments().value(0).toUInt(); }

private:
    QDBusMessage control(const QString& method, const QVariantList& args = {}) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/vorla/test",
                                                          "org.vorla.test.FakePortal", method);
        msg.setArguments(args);
        QDBusPendingCall pending = m_control.asyncCall(msg, 20000);
        waitUntil([&] { return pending.isFinished(); }, 21000);
        return pending.reply();
    }

    PrivateBus m_bus;
    QTemporaryDir m_logDir;
    QString m_skip;
    QDBusConnection m_client{QString()};
    QDBusConnection m_control{QString()};
    std::unique_ptr<Child> m_proc;
};

// Whether Debian's python3 has python3-dbusmock: decided before a mock is started.
inline bool hasDbusmock() {
    QProcess probe;
    probe.start("/usr/bin/python3", {"-c", "import dbusmock"});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// python3-dbusmock's screen saver on the fake portal's bus, with the two
// methods keep awake uses. The deadlines only bound a mock that never comes up.
class ScreenSaverMock {
public:
    explicit ScreenSaverMock(FakePortal& bus) : m_conn(bus.client()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        ok = m_proc.start("/usr/bin/python3",
                          {"-m", "dbusmock", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver"},
                          env) &&
             waitUntil([&] { return m_conn.interface()->isServiceRegistered("org.freedesktop.ScreenSaver").value(); },
                       60000) &&
             addMethod("Inhibit", "ss", "u", "ret = 4242") && addMethod("UnInhibit", "u", "", "");
    }
    bool ok = false;

    // The arguments of each call of `method` so far.
    QList<QVariantList> calls(const QString& method) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                          "org.freedesktop.DBus.Mock", "GetMethodCalls");
        msg << method;
        QList<QVariantList> out;
        const QDBusMessage reply = call(msg);
        if (reply.arguments().isEmpty()) return out;
        const auto arg = qvariant_cast<QDBusArgument>(reply.arguments().first());
        arg.beginArray();
        while (!arg.atEnd()) {
            quint64 time = 0;
            QVariantList args;
            arg.beginStructure();
            arg >> time >> args;
            arg.endStructure();
            out << args;
        }
        arg.endArray();
        return out;
    }

private:
    bool addMethod(const QString& name, const QString& in, const QString& out, const QString& code) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                          "org.freedesktop.DBus.Mock", "AddMethod");
        msg << QString("org.freedesktop.ScreenSaver") << name << in << out << code;
        return call(msg).type() == QDBusMessage::ReplyMessage;
    }
    QDBusMessage call(const QDBusMessage& msg) {
        QDBusPendingCall pending = m_conn.asyncCall(msg, 20000);
        waitUntil([&] { return pending.isFinished(); }, 21000);
        return pending.reply();
    }

    QDBusConnection m_conn;
    Child m_proc;
};

// python3-dbusmock's logind on the fake portal's bus, standing in for the
// system bus too.
class LogindMock {
public:
    explicit LogindMock(FakePortal& bus) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        QDBusConnection conn = bus.client();
        ok = m_proc.start("/usr/bin/python3", {"-m", "dbusmock", "--template", "logind"}, env) &&
             waitUntil([&] { return conn.interface()->isServiceRegistered("org.freedesktop.login1").value(); }, 60000);
    }
    bool ok = false;

private:
    Child m_proc;
};

}  // namespace wayland_test
