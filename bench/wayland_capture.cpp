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
#include "BenchPipeWire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace bench;

namespace {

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
    PipeWireSource pw;
    if (const QString error = pw.start(QSize(width, height)); !error.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(error));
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
    const int fd = connectTo(pw.socketPath());
    QString error;
    if (fd < 0 || !stream.start(fd, pw.node(), cb, &error)) {
        fprintf(stderr, "stream did not start: %s\n", qPrintable(error));
        return 1;
    }
    ::close(fd);
    if (!pumpUntil([&] { return frames > 0; }, 10000)) {
        fprintf(stderr, "no frames arrived\n");
        return 1;
    }

    const qint64 ours0 = ticks("/proc/self/stat"), pw0 = ticksOf(pw.daemonPid()), src0 = ticksOf(pw.sourcePid());
    const int frames0 = frames;
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(uint(seconds));
    const double elapsed = clock.elapsed() / 1000.0;
    const qint64 ours = ticks("/proc/self/stat") - ours0, pwTicks = ticksOf(pw.daemonPid()) - pw0,
                 src = ticksOf(pw.sourcePid()) - src0;
    const int n = frames - frames0;
    stream.stop();

    printf("Wayland path, %dx%d source -> %dx%d JPEG, %.1f s\n", width, height, out.width(), out.height(), elapsed);
    printf("  frames          %d (%.1f per second), %.0f KB each\n", n, n / elapsed, n ? bytes / 1024.0 / frames : 0.0);
    printf("  CPU, Vorla      %.1f %% of one core (copy, scale, encode)\n", 100.0 * ours / hz / elapsed);
    printf("  CPU, PipeWire   %.1f %%\n", 100.0 * pwTicks / hz / elapsed);
    printf("  CPU, source     %.1f %% (stands in for the compositor)\n", 100.0 * src / hz / elapsed);
    return 0;
}
