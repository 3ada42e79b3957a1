// The screen server on an X display that bench/screen_compare.sh prepares,
// watched by a phone of our own over the loopback (threads "bench.phone").
//
//   bench_screen_serve DISPLAY load SECONDS
//       Serves for SECONDS after a 3 s warm-up (the line "measuring" says it
//       ends, so a comparison can measure the same interval); prints "frames N", "seconds S"
//       and "ticks T": utime+stime of every thread but the phone's, from
//       /proc/self/task/*/stat, in clock ticks ("hz H").
//   bench_screen_serve DISPLAY flips N
//       On a still screen, sets the root window's background to a new solid
//       colour (what xsetroot -solid does) N times, 250-450 ms apart, and
//       times each change until the phone holds a frame showing it; prints
//       "latency_ms" with every time, then "median" and "p90".

#include "remote/screen/ScreenServer.h"
#include "BenchProcess.h"
#include "ScreenPhone.h"
#include "XScreenServer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include <X11/Xlib.h>

using namespace bench;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4 || (strcmp(argv[2], "load") != 0 && strcmp(argv[2], "flips") != 0)) {
        fprintf(stderr, "usage: %s DISPLAY load SECONDS | DISPLAY flips N\n", argv[0]);
        return 2;
    }
    const QString display = QString::fromLocal8Bit(argv[1]);
    const bool flips = strcmp(argv[2], "flips") == 0;
    const int count = std::max(1, atoi(argv[3]));

    ScreenServer::Options o = benchServerOptions();
    remotetest::onXServer(o, display);
    ScreenServer server(o);
    if (!startServing(server)) {
        fprintf(stderr, "server did not start\n");
        return 1;
    }

    // The latest frame's arrival and its centre pixel, for the flips.
    QMutex seenLock;
    quint32 seenRgb = 0;
    qint64 seenNs = 0;
    PhoneThread phoneThread(server, [&](const QByteArray& jpeg, qint64 at) {
        if (!flips) return;
        const QImage img = QImage::fromData(jpeg, "JPEG");
        if (img.isNull()) return;
        QMutexLocker g(&seenLock);
        seenRgb = img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF;
        seenNs = at;
    });
    const ScreenPhone* phone = &phoneThread.phone();
    pump(3000);  // warm up
    // A machine this busy may take longer for the first frame.
    for (int waited = 0; phone->frames == 0 && waited < 15000; waited += 100) pump(100);
    if (phone->frames == 0) {
        fprintf(stderr, "the phone got no frame\n");
        return 1;
    }

    int status = 0;
    if (!flips) {
        // The script measures its comparison over the same interval.
        printf("measuring\n");
        fflush(stdout);
        const qint64 t0 = ownTicks({"bench.phone"}).measured;
        const int f0 = phone->frames;
        QElapsedTimer wall;
        wall.start();
        pump(count * 1000);
        const double seconds = wall.elapsed() / 1000.0;
        printf("frames %d\nseconds %.3f\nticks %lld\nhz %ld\n", phone->frames - f0, seconds,
               static_cast<long long>(ownTicks({"bench.phone"}).measured - t0), sysconf(_SC_CLK_TCK));
    } else {
        Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
        if (!dpy) {
            fprintf(stderr, "cannot open %s\n", qPrintable(display));
            return 1;
        }
        const Window root = DefaultRootWindow(dpy);
        // Colours far apart, each exactly representable after JPEG within a margin.
        const quint32 colours[] = {0xd02020, 0x20b040, 0x2040e0, 0xe0e0e0, 0x202020, 0xe0c020};
        auto near = [](quint32 a, quint32 b) {
            for (int s : {0, 8, 16})
                if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 40) return false;
            return true;
        };
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            const quint32 c = colours[i % std::size(colours)];
            XSetWindowBackground(dpy, root, c);
            XClearWindow(dpy, root);
            XSync(dpy, False);
            const qint64 flipped = steadyNs();
            QElapsedTimer wait;
            wait.start();
            bool seen = false;
            while (!seen && wait.elapsed() < 3000) {
                pump(1);
                QMutexLocker g(&seenLock);
                if (seenNs > flipped && near(seenRgb, c)) {
                    times.push_back((seenNs - flipped) / 1e6);
                    seen = true;
                }
            }
            if (!seen) {
                fprintf(stderr, "flip %d: no frame with the new colour within 3 s\n", i);
                status = 1;
            }
            pump(250 + int(QRandomGenerator::global()->bounded(200)));
        }
        XCloseDisplay(dpy);
        printf("latency_ms");
        for (double t : times) printf(" %.1f", t);
        printf("\n");
        std::sort(times.begin(), times.end());
        auto pct = [&](double p) {
            return times.empty() ? 0.0 : times[std::min(times.size() - 1, size_t(p * (times.size() - 1) + 0.5))];
        };
        printf("median %.1f\np90 %.1f\n", pct(0.5), pct(0.9));
    }

    phoneThread.stop();
    stopServing(server);
    return status;
}
