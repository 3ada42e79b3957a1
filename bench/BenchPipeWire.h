#pragma once
// A PipeWire daemon of the benchmark's own, never the machine's: its own
// runtime folder and session bus, WirePlumber for linking only (none of the
// machine's devices), and a GStreamer source standing in for the
// compositor, a ball moving over a black screen so that every frame changes.

#include "BenchProcess.h"
#include "BusConfig.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace bench {

class PipeWireSource {
public:
    // Empty when it runs; otherwise what did not start.
    QString start(QSize size, int fps = 15) {
        for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pw-dump", "gst-launch-1.0"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return QStringLiteral("%1 is not installed (see scripts/deps.sh)").arg(tool);
        QDir().mkpath(path("run"));
        QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(path("config/wireplumber/main.lua.d"));
        QDir().mkpath(path("config/wireplumber/bluetooth.lua.d"));
        write("config/wireplumber/main.lua.d/60-bench.lua",
              "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
        write("config/wireplumber/bluetooth.lua.d/60-bench.lua", "bluez_monitor.enabled = false\n");
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_dir.path());
        m_env.insert("XDG_RUNTIME_DIR", path("run"));
        m_env.insert("XDG_CONFIG_HOME", path("config"));
        m_env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path("no-bus"));
        for (const char* v : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"}) m_env.remove(v);

        if (!testbus::writeConfig(path("bus.conf"), {"unix:path=" + path("bus")}) ||
            !m_bus.start("dbus-daemon", {"--nofork", "--print-address", "--config-file=" + path("bus.conf")}, m_env,
                         true))
            return "dbus-daemon did not start";
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine(5000));
        if (!m_pipewire.start("pipewire", {}, m_env) ||
            !pumpUntil([&] { return QFileInfo::exists(socketPath()); }, 10000) ||
            !m_wireplumber.start("wireplumber", {}, m_env))
            return "pipewire or wireplumber did not start";
        const QString caps = QStringLiteral("video/x-raw,format=BGRx,width=%1,height=%2,framerate=%3/1")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(fps);
        if (!m_source.start("gst-launch-1.0",
                            {"videotestsrc", "is-live=true", "pattern=ball", "!", caps, "!", "pipewiresink",
                             "mode=provide", "stream-properties=p,media.class=Video/Source,node.name=bench-screen"},
                            m_env))
            return "gst-launch-1.0 did not start";
        if (!pumpUntil([&] { return (m_node = nodeId("bench-screen")) != 0; }, 10000))
            return "no PipeWire node from the source (gstreamer1.0-pipewire?)";
        return {};
    }

    // A file or folder in the benchmark's own folder.
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }
    QString socketPath() const { return path("run/pipewire-0"); }
    quint32 node() const { return m_node; }
    qint64 daemonPid() const { return m_pipewire.pid(); }
    qint64 sourcePid() const { return m_source.pid(); }

private:
    void write(const QString& name, const QByteArray& text) {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }

    quint32 nodeId(const QString& name) const {
        QProcess dump;
        dump.setProcessEnvironment(m_env);
        dump.start("pw-dump", {});
        if (!dump.waitForFinished(5000)) return 0;
        for (const QJsonValue& v : QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
            const QJsonObject o = v.toObject();
            if (o["type"].toString().endsWith("Node") &&
                o["info"].toObject()["props"].toObject()["node.name"].toString() == name)
                return quint32(o["id"].toInt());
        }
        return 0;
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    quint32 m_node = 0;
    // Stopped in the opposite order: the source first, the bus last.
    Child m_bus;
    Child m_pipewire;
    Child m_wireplumber;
    Child m_source;
};

}  // namespace bench
