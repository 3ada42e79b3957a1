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
#include "BenchPipeWire.h"
#include "ScreenPhone.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace bench;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const double hz = double(sysconf(_SC_CLK_TCK));
    if (QStandardPaths::findExecutable("python3").isEmpty()) {
        fprintf(stderr, "python3 is not installed (see scripts/deps.sh)\n");
        return 1;
    }
    const QSize size(1920, 1080);
    PipeWireSource pw;
    if (const QString error = pw.start(size); !error.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    Child portalBus, portal;
    if (!testbus::writeConfig(pw.path("portal-bus.conf"), {"unix:path=" + pw.path("portal-bus")}) ||
        !portalBus.start("dbus-daemon", {"--nofork", "--print-address", "--config-file=" + pw.path("portal-bus.conf")},
                         QProcessEnvironment::systemEnvironment(), true)) {
        fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    const QString portalAddress = portalBus.readLine(5000);

    // The portal that shares it.
    QProcessEnvironment portalEnv = QProcessEnvironment::systemEnvironment();
    portalEnv.insert("DBUS_SESSION_BUS_ADDRESS", portalAddress);
    const QJsonObject portalConfig{
        {"pipewire_socket", pw.socketPath()},
        {"streams",
         QJsonArray{QJsonObject{{"node", int(pw.node())}, {"size", QJsonArray{size.width(), size.height()}}}}}};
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

    SentLatencies latencies;
    ScreenServer::Options o = benchServerOptions();
    o.makeScreen = [&link] { return link.screenSource(); };
    o.makeInput = [&link] { return link.inputSink(); };
    o.onFrameSent = [&](qint64 ns) { latencies.add(ns); };
    ScreenServer server(o);
    if (!startServing(server)) {
        fprintf(stderr, "server did not start\n");
        return 1;
    }

    PhoneThread phoneThread(server);
    const ScreenPhone& phone = phoneThread.phone();
    if (!pumpUntil([&] { return phone.frames > 0; }, 15000)) {
        fprintf(stderr, "no frames arrived: %s\n", qPrintable(server.problem()));
        return 1;
    }

    pump(3000);  // warm up
    const Split own0 = ownTicks({"bench.phone"});
    const QMap<QString, qint64> threads0 = threadTicks();
    const qint64 pw0 = ticksOf(pw.daemonPid()), src0 = ticksOf(pw.sourcePid());
    const int f0 = phone.frames;
    const qint64 b0 = phone.bytes;
    latencies.clear();
    QElapsedTimer wall;
    wall.start();
    pump(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const Split own1 = ownTicks({"bench.phone"});
    const QMap<QString, qint64> threads1 = threadTicks();
    const qint64 pw1 = ticksOf(pw.daemonPid()), src1 = ticksOf(pw.sourcePid());
    const int frames = phone.frames - f0;
    const qint64 bytes = phone.bytes - b0;

    auto cpu = [&](qint64 t) { return 100.0 * t / hz / elapsed; };

    printf("portal_screen_bench: 1920x1080 PipeWire source through the portal, moving ball, %.1f s\n", elapsed);
    printf("  frames            %d (%.1f fps), mean %.0f KiB\n", frames, frames / elapsed,
           frames ? bytes / 1024.0 / frames : 0.0);
    printf("  Vorla CPU         %.1f %% of one core (all server, capture, stream and main threads)\n",
           cpu(own1.measured - own0.measured));
    for (auto it = threads1.begin(); it != threads1.end(); ++it)
        if (const qint64 t = it.value() - threads0.value(it.key()); t > 0 && it.key() != "bench.phone")
            printf("    %-16s %.1f %%\n", qPrintable(it.key()), cpu(t));
    printf("  PipeWire CPU      %.1f %% of one core\n", cpu(pw1 - pw0));
    printf("  source CPU        %.1f %% of one core (stands in for the compositor)\n", cpu(src1 - src0));
    latencies.print();
    printf("  bench harness     %.1f %% (phone, not counted above)\n", cpu(own1.harness - own0.harness));

    phoneThread.stop();
    stopServing(server);
    return 0;
}
