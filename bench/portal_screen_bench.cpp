// The whole screen-sharing path of a Wayland desktop (PipeWire stream, scale,
// encode, seal, send) at 1920x1080, watched by a phone of our own over the
// loopback: the screen server exactly as screen_bench runs it for X11, with
// the portal's screen source and input sink in place of the X server's. The
// portal is the tests' fake one (tests/wayland/fake_portal.py) on a private
// bus; the frames come from a real PipeWire daemon of the benchmark's own,
// where a GStreamer source stands in for the compositor and sends a moving
// ball at 15 frames a second. Reports frames per second, the CPU of the
// server's threads (the PipeWire stream's thread included) and of the
// daemon and source, and grab-to-sent latency. bench/portal_compare.sh runs
// it beside screen_bench for the ratio.
//
//   bench_portal_screen_bench [seconds=30]

#include "platform/Crypto.h"
#include "platform/wayland/PortalLink.h"
#include "remote/screen/ScreenServer.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString code = QStringLiteral("bench-pairing-code-0123456789abcd");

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
    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env, bool read = false) {
        m_p.setProcessEnvironment(env);
        m_p.setStandardErrorFile(QProcess::nullDevice());
        if (!read) m_p.setStandardOutputFile(QProcess::nullDevice());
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

// utime + stime of a process or one of our threads, in clock ticks.
qint64 ticks(const QString& statPath) {
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}
qint64 ticksOf(qint64 pid) { return ticks(QStringLiteral("/proc/%1/stat").arg(pid)); }

QString comm(const QString& dir) {
    QFile f(dir + "/comm");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

// CPU ticks of this process, split into ours and the harness's (the phone).
struct Split {
    qint64 server = 0, harness = 0;
};
Split ownTicks() {
    Split s;
    const QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString d = tasks.filePath(tid);
        const qint64 t = ticks(d + "/stat");
        if (comm(d) == "bench.phone")
            s.harness += t;
        else
            s.server += t;
    }
    return s;
}

// CPU ticks of each of our threads by name.
QMap<QString, qint64> threadTicks() {
    QMap<QString, qint64> out;
    const QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString d = tasks.filePath(tid);
        out[comm(d)] += ticks(d + "/stat");
    }
    return out;
}

// The phone: says hello, keeps the session alive and counts frames.
class Phone : public QObject {
public:
    explicit Phone(quint16 port) : m_port(port), m_crypto(code) {}
    std::atomic<int> frames = 0;
    std::atomic<qint64> bytes = 0;

    void begin() {
        m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(m_ws, &QWebSocket::connected, this, [this] {
            send(QByteArray(R"({"t":"hello","name":"bench"})"), ScreenCrypto::Kind::control);
        });
        connect(m_ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& box) {
            const auto m = m_crypto.open(box, ScreenCrypto::Dir::mac);
            if (m && m->kind == ScreenCrypto::Kind::frame) {
                ++frames;
                bytes += m->payload.size();
            }
        });
        auto* keepAlive = new QTimer(this);
        connect(keepAlive, &QTimer::timeout, this, [this] { send({}, ScreenCrypto::Kind::beat); });
        keepAlive->start(2000);
        m_ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
    }

private:
    void send(const QByteArray& payload, ScreenCrypto::Kind kind) {
        m_ws->sendBinaryMessage(m_crypto.seal(kind, ++m_seq, payload, ScreenCrypto::Dir::phone));
    }
    quint16 m_port;
    ScreenCrypto m_crypto;
    QWebSocket* m_ws = nullptr;
    quint64 m_seq = 0;
};

// Runs the main event loop for `ms` without polling, so the main thread's
// CPU is the application's own.
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        pump(50);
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

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(text);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const double hz = double(sysconf(_SC_CLK_TCK));
    for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pw-dump", "gst-launch-1.0", "python3"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            fprintf(stderr, "%s is not installed (see scripts/deps.sh)\n", tool);
            return 1;
        }

    // PipeWire and WirePlumber in a runtime folder of their own, with their
    // own bus; only WirePlumber's linking policy is wanted.
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + "/run");
    QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(root + "/config/wireplumber/main.lua.d");
    QDir().mkpath(root + "/config/wireplumber/bluetooth.lua.d");
    writeFile(root + "/config/wireplumber/main.lua.d/60-bench.lua",
              "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
    writeFile(root + "/config/wireplumber/bluetooth.lua.d/60-bench.lua", "bluez_monitor.enabled = false\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
    for (const char* v : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"}) env.remove(v);

    Child pwBus, portalBus, pipewire, wireplumber, source, portal;
    if (!pwBus.start("dbus-daemon", {"--session", "--nofork", "--print-address", "--address=unix:path=" + root + "/bus"},
                     env, true) ||
        !portalBus.start("dbus-daemon",
                         {"--session", "--nofork", "--print-address", "--address=unix:path=" + root + "/portal-bus"},
                         env, true)) {
        fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    env.insert("DBUS_SESSION_BUS_ADDRESS", pwBus.readLine(5000));
    const QString portalAddress = portalBus.readLine(5000);
    const QString socketPath = root + "/run/pipewire-0";
    if (!pipewire.start("pipewire", {}, env) ||
        !pumpUntil([&] { return QFileInfo::exists(socketPath); }, 10000) || !wireplumber.start("wireplumber", {}, env)) {
        fprintf(stderr, "pipewire or wireplumber did not start\n");
        return 1;
    }
    // A ball moving over a black screen: every frame changes.
    const QSize size(1920, 1080);
    const QString caps =
        QStringLiteral("video/x-raw,format=BGRx,width=%1,height=%2,framerate=15/1").arg(size.width()).arg(size.height());
    if (!source.start("gst-launch-1.0",
                      {"videotestsrc", "is-live=true", "pattern=ball", "!", caps, "!", "pipewiresink", "mode=provide",
                       "stream-properties=p,media.class=Video/Source,node.name=bench-screen"},
                      env)) {
        fprintf(stderr, "gst-launch-1.0 did not start\n");
        return 1;
    }
    quint32 node = 0;
    if (!pumpUntil([&] { return (node = nodeId(env, "bench-screen")) != 0; }, 10000)) {
        fprintf(stderr, "no PipeWire node from the source (gstreamer1.0-pipewire?)\n");
        return 1;
    }

    // The portal that shares it.
    QProcessEnvironment portalEnv = QProcessEnvironment::systemEnvironment();
    portalEnv.insert("DBUS_SESSION_BUS_ADDRESS", portalAddress);
    const QJsonObject portalConfig{
        {"pipewire_socket", socketPath},
        {"streams", QJsonArray{QJsonObject{{"node", int(node)}, {"size", QJsonArray{size.width(), size.height()}}}}}};
    if (!portal.start("/usr/bin/python3",
                      {QStringLiteral(VORLA_SOURCE_DIR "/tests/wayland/fake_portal.py"), portalAddress,
                       QString::fromUtf8(QJsonDocument(portalConfig).toJson(QJsonDocument::Compact))},
                      portalEnv, true) ||
        portal.readLine(15000) != "ready") {
        fprintf(stderr, "the fake portal did not start (python3-dbus, python3-gi?)\n");
        return 1;
    }
    PortalLink::Options lo;
    lo.bus = QDBusConnection::connectToBus(portalAddress, QStringLiteral("bench-portal"));
    PortalLink link(lo);

    QMutex latencyLock;
    std::vector<double> latencies;
    ScreenServer::Options o;
    o.makeScreen = [&link] { return link.screenSource(); };
    o.makeInput = [&link] { return link.inputSink(); };
    o.badge = false;
    o.locked = [] { return false; };
    o.loopbackOnly = true;
    o.onFrameSent = [&](qint64 ns) {
        QMutexLocker g(&latencyLock);
        latencies.push_back(ns / 1e6);
    };
    ScreenServer server(o);
    server.apply(true, code, 0);
    pump(500);
    if (!server.running()) {
        fprintf(stderr, "server did not start\n");
        return 1;
    }

    QThread phoneThread;
    phoneThread.setObjectName("bench.phone");
    auto* phonePtr = new Phone(server.listeningPort());
    Phone& phone = *phonePtr;
    phone.moveToThread(&phoneThread);
    QObject::connect(&phoneThread, &QThread::finished, phonePtr, &QObject::deleteLater);
    phoneThread.start();
    QMetaObject::invokeMethod(phonePtr, [phonePtr] { phonePtr->begin(); });
    if (!pumpUntil([&] { return phone.frames > 0; }, 15000)) {
        fprintf(stderr, "no frames arrived: %s\n", qPrintable(server.problem()));
        return 1;
    }

    pump(3000);  // warm up
    const Split own0 = ownTicks();
    const QMap<QString, qint64> threads0 = threadTicks();
    const qint64 pw0 = ticksOf(pipewire.pid()), src0 = ticksOf(source.pid());
    const int f0 = phone.frames;
    const qint64 b0 = phone.bytes;
    {
        QMutexLocker g(&latencyLock);
        latencies.clear();
    }
    QElapsedTimer wall;
    wall.start();
    pump(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const Split own1 = ownTicks();
    const QMap<QString, qint64> threads1 = threadTicks();
    const qint64 pw1 = ticksOf(pipewire.pid()), src1 = ticksOf(source.pid());
    const int frames = phone.frames - f0;
    const qint64 bytes = phone.bytes - b0;

    std::vector<double> lat;
    {
        QMutexLocker g(&latencyLock);
        lat = latencies;
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(p * lat.size()))]; };
    auto cpu = [&](qint64 t) { return 100.0 * t / hz / elapsed; };

    printf("portal_screen_bench: 1920x1080 PipeWire source through the portal, moving ball, %.1f s\n", elapsed);
    printf("  frames            %d (%.1f fps), mean %.0f KiB\n", frames, frames / elapsed,
           frames ? bytes / 1024.0 / frames : 0.0);
    printf("  Vorla CPU         %.1f %% of one core (all server, capture, stream and main threads)\n",
           cpu(own1.server - own0.server));
    for (auto it = threads1.begin(); it != threads1.end(); ++it)
        if (const qint64 t = it.value() - threads0.value(it.key()); t > 0 && it.key() != "bench.phone")
            printf("    %-16s %.1f %%\n", qPrintable(it.key()), cpu(t));
    printf("  PipeWire CPU      %.1f %% of one core\n", cpu(pw1 - pw0));
    printf("  source CPU        %.1f %% of one core (stands in for the compositor)\n", cpu(src1 - src0));
    printf("  grab->sent        median %.1f ms, p95 %.1f ms, max %.1f ms (%zu frames)\n", pct(0.5), pct(0.95),
           lat.empty() ? 0.0 : lat.back(), lat.size());
    printf("  bench harness     %.1f %% (phone, not counted above)\n", cpu(own1.harness - own0.harness));

    phoneThread.quit();
    phoneThread.wait();
    server.apply(false, code, 0);
    pump(300);
    return 0;
}
