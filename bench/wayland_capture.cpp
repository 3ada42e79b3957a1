// Screen capture through the Wayland path: a PipeWire stream of changing
// 1920x1080 BGRx frames at 15 a second, read by PipeWireStream, then scaled
// and JPEG-encoded as the screen server does with X11 grabs. Runs on a
// PipeWire daemon of its own (with WirePlumber and a GStreamer source), never
// the machine's. Reports frames per second and the CPU of this process, of
// PipeWire and of the source, for comparison with bench_screen_bench.
//
//   bench_wayland_capture [seconds=20] [width=1920] [height=1080]

#include "platform/wayland/PipeWireStream.h"
#include "remote/screen/ScreenCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A child that dies with the benchmark, whatever happens to it.
class Child {
public:
    Child() { m_p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); }); }
    ~Child() {
        if (m_p.state() == QProcess::NotRunning) return;
        m_p.terminate();
        if (!m_p.waitForFinished(3000)) m_p.kill();
        m_p.waitForFinished(3000);
    }
    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        m_p.setProcessEnvironment(env);
        m_p.setStandardErrorFile(QProcess::nullDevice());
        m_p.start(program, args);
        return m_p.waitForStarted(5000);
    }
    QString readLine(int ms) {
        QElapsedTimer t;
        t.start();
        while (!m_p.canReadLine() && t.elapsed() < ms) m_p.waitForReadyRead(100);
        return QString::fromUtf8(m_p.readLine()).trimmed();
    }
    qint64 pid() const { return m_p.processId(); }

private:
    QProcess m_p;
};

qint64 ticks(const QString& statPath) {
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}
qint64 ticksOf(qint64 pid) { return ticks(QStringLiteral("/proc/%1/stat").arg(pid)); }

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(50);
    }
    return true;
}

quint32 nodeId(const QProcessEnvironment& env, const QString& name) {
    QProcess dump;
    dump.setProcessEnvironment(env);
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

int connectTo(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    std::memcpy(addr.sun_path, p.constData(), std::min(size_t(p.size()), sizeof(addr.sun_path) - 1));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int width = argc > 2 ? atoi(argv[2]) : 1920, height = argc > 3 ? atoi(argv[3]) : 1080;
    const double hz = double(sysconf(_SC_CLK_TCK));
    for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pw-dump", "gst-launch-1.0"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            fprintf(stderr, "%s is not installed (see scripts/deps.sh)\n", tool);
            return 1;
        }

    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + "/run");
    QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(root + "/config/wireplumber/main.lua.d");
    QDir().mkpath(root + "/config/wireplumber/bluetooth.lua.d");
    {
        QFile f(root + "/config/wireplumber/main.lua.d/60-bench.lua");
        f.open(QIODevice::WriteOnly);
        f.write("alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
        QFile b(root + "/config/wireplumber/bluetooth.lua.d/60-bench.lua");
        b.open(QIODevice::WriteOnly);
        b.write("bluez_monitor.enabled = false\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus");

    Child bus, pipewire, wireplumber, source;
    if (!bus.start("dbus-daemon", {"--session", "--nofork", "--print-address", "--address=unix:path=" + root + "/bus"},
                   env)) {
        fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.readLine(5000));
    const QString socketPath = root + "/run/pipewire-0";
    if (!pipewire.start("pipewire", {}, env) || !waitFor([&] { return QFileInfo::exists(socketPath); }, 10000) ||
        !wireplumber.start("wireplumber", {}, env)) {
        fprintf(stderr, "pipewire or wireplumber did not start\n");
        return 1;
    }
    // A ball moving over a black screen: every frame changes.
    const QString caps = QStringLiteral("video/x-raw,format=BGRx,width=%1,height=%2,framerate=15/1").arg(width).arg(height);
    if (!source.start("gst-launch-1.0",
                      {"videotestsrc", "is-live=true", "pattern=ball", "!", caps, "!", "pipewiresink", "mode=provide",
                       "stream-properties=p,media.class=Video/Source,node.name=bench-screen"},
                      env)) {
        fprintf(stderr, "gst-launch-1.0 did not start\n");
        return 1;
    }
    quint32 node = 0;
    if (!waitFor([&] { return (node = nodeId(env, "bench-screen")) != 0; }, 10000)) {
        fprintf(stderr, "no PipeWire node from the source (gstreamer1.0-pipewire?)\n");
        return 1;
    }

    // The screen server's work per changed frame: scale to the frame size, encode.
    std::atomic<int> frames = 0;
    std::atomic<qint64> bytes = 0;
    std::mutex m;
    std::vector<uchar> scaled;
    QSize out;
    PipeWireStream stream;
    PipeWireStream::Callbacks cb;
    cb.onFrame = [&](const VideoFrame& f) {
        if (f.damage.isEmpty()) return;
        std::lock_guard lock(m);
        out = ScreenScale::frameSize(f.image.size());
        scaled.resize(size_t(out.width()) * out.height() * 4);
        ScreenScale::bilinear(f.image.constBits(), f.image.width(), f.image.height(), int(f.image.bytesPerLine()),
                              scaled.data(), out.width(), out.height());
        bytes += ScreenScale::encodeJpeg(scaled.data(), out.width(), out.height(), out.width() * 4).size();
        ++frames;
    };
    cb.onEnded = [](const QString& why) { fprintf(stderr, "stream ended: %s\n", qPrintable(why)); };
    const int fd = connectTo(socketPath);
    QString error;
    if (fd < 0 || !stream.start(fd, node, cb, &error)) {
        fprintf(stderr, "stream did not start: %s\n", qPrintable(error));
        return 1;
    }
    ::close(fd);
    if (!waitFor([&] { return frames > 0; }, 10000)) {
        fprintf(stderr, "no frames arrived\n");
        return 1;
    }

    const qint64 ours0 = ticks("/proc/self/stat"), pw0 = ticksOf(pipewire.pid()), src0 = ticksOf(source.pid());
    const int frames0 = frames;
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(uint(seconds));
    const double elapsed = clock.elapsed() / 1000.0;
    const qint64 ours = ticks("/proc/self/stat") - ours0, pw = ticksOf(pipewire.pid()) - pw0,
                 src = ticksOf(source.pid()) - src0;
    const int n = frames - frames0;
    stream.stop();

    printf("Wayland path, %dx%d source -> %dx%d JPEG, %.1f s\n", width, height, out.width(), out.height(), elapsed);
    printf("  frames          %d (%.1f per second), %.0f KB each\n", n, n / elapsed,
           n ? bytes / 1024.0 / frames : 0.0);
    printf("  CPU, Vorla      %.1f %% of one core (copy, scale, encode)\n", 100.0 * ours / hz / elapsed);
    printf("  CPU, PipeWire   %.1f %%\n", 100.0 * pw / hz / elapsed);
    printf("  CPU, source     %.1f %% (stands in for the compositor)\n", 100.0 * src / hz / elapsed);
    return 0;
}
