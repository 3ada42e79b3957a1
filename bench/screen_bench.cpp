// The whole screen-sharing path (grab, scale, encode, seal, send) at
// 1920x1080 under Xvfb, with a window moving across the screen every frame,
// watched by a phone of our own over the loopback. Reports frames per second,
// the CPU of the server's threads and of Xvfb, and grab-to-sent latency; with
// x11vnc and xtightvncviewer installed, x11vnc's CPU serving the same screen
// to one viewer in the same run.
//
//   bench_screen_bench [seconds=30]

#include "platform/Crypto.h"
#include "remote/screen/ScreenServer.h"
#include "BenchProcess.h"
#include "ScreenPhone.h"
#include "XScreenServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include <X11/Xlib.h>

using namespace bench;

namespace {

QString startXvfb(QProcess& p, const QString& geometry) {
    p.start("Xvfb", {"-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp"});
    if (!p.waitForStarted(5000)) return {};
    QElapsedTimer t;
    t.start();
    while (!p.canReadLine() && t.elapsed() < 10000) p.waitForReadyRead(100);
    const QString n = QString::fromUtf8(p.readLine()).trimmed();
    return n.isEmpty() ? QString() : ":" + n;
}

// A window sliding across the screen, moved every 1/30 s on its own thread.
class Mover : public QThread {
public:
    explicit Mover(QString display) : m_display(std::move(display)) { setObjectName("bench.mover"); }
    std::atomic<bool> stop = false;

protected:
    void run() override {
        Display* d = XOpenDisplay(m_display.toLocal8Bit().constData());
        if (!d) return;
        const int s = DefaultScreen(d);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x3366cc;
        Window bg = XCreateWindow(d, RootWindow(d, s), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel, &a);
        a.background_pixel = 0xffaa22;
        Window w = XCreateWindow(d, RootWindow(d, s), 0, 0, 480, 360, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(d, bg);
        XMapRaised(d, w);
        GC gc = XCreateGC(d, w, 0, nullptr);
        int x = 0, step = 0;
        while (!stop) {
            x = (x + 23) % (1920 - 480);
            XMoveWindow(d, w, x, 200 + (step % 400));
            XSetForeground(d, gc, 0x000000 + (step * 2654435761u & 0xffffff));
            XFillRectangle(d, w, gc, 20, 20, 440, 320);
            XSync(d, False);
            ++step;
            QThread::msleep(33);
        }
        XCloseDisplay(d);
    }

private:
    QString m_display;
};

quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const double hz = double(sysconf(_SC_CLK_TCK));

    QProcess xvfb;
    const QString display = startXvfb(xvfb, "1920x1080x24");
    if (display.isEmpty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    Mover mover(display);
    mover.start();

    SentLatencies latencies;
    ScreenServer::Options o = benchServerOptions();
    remotetest::onXServer(o, display);
    o.onFrameSent = [&](qint64 ns) { latencies.add(ns); };
    ScreenServer server(o);
    if (!startServing(server)) {
        fprintf(stderr, "server did not start\n");
        return 1;
    }

    PhoneThread phoneThread(server);
    const ScreenPhone& phone = phoneThread.phone();

    // x11vnc on the same screen, watched by one viewer on a second Xvfb.
    QProcess viewerX, vnc, viewer;
    const bool haveVnc = !QStandardPaths::findExecutable("x11vnc").isEmpty() &&
                         !QStandardPaths::findExecutable("xtightvncviewer").isEmpty();
    if (haveVnc) {
        const QString viewerDisplay = startXvfb(viewerX, "1920x1080x24");
        const quint16 vncPort = freePort();
        vnc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vnc.setStandardErrorFile(QProcess::nullDevice());
        vnc.setStandardOutputFile(QProcess::nullDevice());
        vnc.start("x11vnc", {"-display", display, "-rfbport", QString::number(vncPort), "-localhost", "-forever",
                             "-shared", "-nopw", "-quiet"});
        vnc.waitForStarted(5000);
        pump(1500);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", viewerDisplay);
        viewer.setProcessEnvironment(env);
        viewer.setStandardErrorFile(QProcess::nullDevice());
        viewer.setStandardOutputFile(QProcess::nullDevice());
        viewer.start("xtightvncviewer", {QStringLiteral("127.0.0.1::%1").arg(vncPort)});
        viewer.waitForStarted(5000);
    }

    pump(3000);  // warm up
    const QStringList harness{"bench.phone", "bench.mover"};
    const Split own0 = ownTicks(harness);
    const qint64 x0 = ticksOf(xvfb.processId());
    const qint64 v0 = haveVnc ? ticksOf(vnc.processId()) : 0;
    const int f0 = phone.frames;
    const qint64 b0 = phone.bytes;
    latencies.clear();
    QElapsedTimer wall;
    wall.start();
    pump(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const Split own1 = ownTicks(harness);
    const qint64 x1 = ticksOf(xvfb.processId());
    const qint64 v1 = haveVnc ? ticksOf(vnc.processId()) : 0;
    const int frames = phone.frames - f0;
    const qint64 bytes = phone.bytes - b0;

    auto cpu = [&](qint64 t) { return 100.0 * t / hz / elapsed; };

    printf("screen_bench: 1920x1080 Xvfb, moving window, %.1f s\n", elapsed);
    printf("  frames            %d (%.1f fps), mean %.0f KiB\n", frames, frames / elapsed,
           frames ? bytes / 1024.0 / frames : 0.0);
    printf("  Vorla CPU         %.1f %% of one core (all server, capture and main threads)\n",
           cpu(own1.measured - own0.measured));
    printf("  Xvfb CPU          %.1f %% of one core (includes serving x11vnc when it runs)\n", cpu(x1 - x0));
    latencies.print();
    printf("  bench harness     %.1f %% (phone and window mover, not counted above)\n",
           cpu(own1.harness - own0.harness));
    if (haveVnc)
        printf("  x11vnc CPU        %.1f %% of one core serving one xtightvncviewer\n", cpu(v1 - v0));
    else
        printf("  x11vnc            not installed: no comparison\n");

    mover.stop = true;
    mover.wait();
    phoneThread.stop();
    for (QProcess* p : {&viewer, &vnc, &viewerX}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(3000)) p->kill();
        p->waitForFinished(3000);
    }
    stopServing(server);
    xvfb.terminate();
    xvfb.waitForFinished(3000);
    return 0;
}
