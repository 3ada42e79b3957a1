// The screen through vorla-relay against the screen straight over the LAN, in
// the same run: frames per second and grab-to-phone latency both ways, and the
// relay's CPU time per megabyte it forwards.
//
//   [VORLA_RELAY_PROGRAM=PATH] bench_relay [SECONDS]   (default 10 s a way, after 2 s of warm-up)
//
// A busy screen: frames of 100 KiB whenever the server's gate lets one
// through, at most 60 a second, each stamped with the steady-clock time of its
// grab. The phone is this process's main thread; the relay is the real
// program on loopback (its CPU is read from /proc/PID/stat), the computer a
// real relay client. Loopback has no delay of its own, so the added latency is
// the relay's and its extra hop's.

#include "BenchProcess.h"
#include "platform/Crypto.h"
#include "remote/relay/RelayHost.h"
#include "remote/screen/ScreenCapture.h"
#include "remote/screen/ScreenServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString kCode = QStringLiteral("bench-relay-pairing-code-0123456");

class StampedSource : public FrameSource {
public:
    ~StampedSource() override { stop(); }
    void start(SizeFn onSize, FrameFn onFrame, WantsFn wants, ProblemFn) override {
        onSize(QSize(1920, 1080));
        m_thread = std::thread([this, onFrame, wants] {
            while (!m_stop) {
                if (wants()) {
                    ScreenFrame f;
                    f.grabbedNs = bench::steadyNs();
                    f.jpeg = QByteArray(100 * 1024, 'f');
                    memcpy(f.jpeg.data(), &f.grabbedNs, sizeof f.grabbedNs);
                    onFrame(f);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
            }
        });
    }
    void stop() override {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
};

struct Figures {
    int frames = 0;
    qint64 bytes = 0;
    std::vector<double> latencyMs;
    double seconds = 0;
    double pct(double p) {
        if (latencyMs.empty()) return 0;
        std::sort(latencyMs.begin(), latencyMs.end());
        return latencyMs[std::min(latencyMs.size() - 1, size_t(p * latencyMs.size()))];
    }
};

// Watches the screen at `url` for `seconds` after a warm-up.
Figures watch(const QUrl& url, int seconds, const std::function<void()>& atStart = {},
              const std::function<void()>& atEnd = {}) {
    ScreenCrypto crypto(kCode);
    QWebSocket ws;
    quint64 seq = 0;
    bool measuring = false;
    Figures f;
    const auto send = [&](ScreenCrypto::Kind kind, const QByteArray& payload) {
        ws.sendBinaryMessage(crypto.seal(kind, ++seq, payload, ScreenCrypto::Dir::phone));
    };
    QObject::connect(&ws, &QWebSocket::binaryMessageReceived, [&](const QByteArray& box) {
        const qint64 at = bench::steadyNs();
        const auto m = crypto.open(box, ScreenCrypto::Dir::mac);
        if (!measuring || !m || m->kind != ScreenCrypto::Kind::frame || m->payload.size() < 8) return;
        qint64 grabbed = 0;
        memcpy(&grabbed, m->payload.constData(), sizeof grabbed);
        ++f.frames;
        f.bytes += box.size();
        f.latencyMs.push_back((at - grabbed) / 1e6);
    });
    ws.open(url);
    if (!bench::pumpUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 10000)) return f;
    send(ScreenCrypto::Kind::control, R"({"t":"hello","name":"bench"})");
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { send(ScreenCrypto::Kind::beat, {}); });
    beat.start(1000);
    bench::pump(2000);
    measuring = true;
    if (atStart) atStart();
    const qint64 start = bench::steadyNs();
    bench::pump(seconds * 1000);
    f.seconds = (bench::steadyNs() - start) / 1e9;
    if (atEnd) atEnd();
    measuring = false;
    ws.close();
    bench::pump(500);
    return f;
}

void print(const char* name, Figures& f) {
    printf("%-7s %6.1f fps   latency median %6.2f ms  p95 %6.2f ms  (%d frames, %.1f MB)\n", name,
           f.frames / std::max(0.001, f.seconds), f.pct(0.5), f.pct(0.95), f.frames, f.bytes / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    ScreenServer::Options o;
    o.badge = false;
    o.locked = [] { return false; };
    o.loopbackOnly = true;
    o.makeSource = [] { return std::make_unique<StampedSource>(); };
    ScreenServer server(o);
    server.apply(true, kCode, 0);
    if (!bench::pumpUntil([&] { return server.running(); }, 10000)) {
        fprintf(stderr, "the screen server did not start\n");
        return 1;
    }

    Figures direct = watch(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.listeningPort())), seconds);

    QProcess relay;
    // VORLA_RELAY_PROGRAM names another build of it (an optimised one).
    const QString program = qEnvironmentVariable("VORLA_RELAY_PROGRAM", QStringLiteral(VORLA_RELAY_PROGRAM));
    relay.start(program, {"--listen", "127.0.0.1:0"});
    if (!relay.waitForStarted(10000) || !relay.waitForReadyRead(10000)) {
        fprintf(stderr, "vorla-relay did not start\n");
        return 1;
    }
    const QString line = QString::fromUtf8(relay.readLine()).trimmed();
    const QString base = line.mid(line.lastIndexOf(' ') + 1);
    RelayHost host;
    host.apply(true, kCode, server.listeningPort(), base);
    if (!bench::pumpUntil([&] { return host.connected(); }, 20000)) {
        fprintf(stderr, "the relay client did not connect to %s\n", qPrintable(base));
        return 1;
    }
    const Crypto::PairingIds ids = Crypto::pairingIds(kCode);
    QUrl phoneUrl(base + "/phone");
    phoneUrl.setQuery("pair=" + ids.pair + "&key=" + ids.key);
    qint64 ticks = 0;
    Figures relayed = watch(
        phoneUrl, seconds, [&] { ticks = -bench::ticksOf(relay.processId()); },
        [&] { ticks += bench::ticksOf(relay.processId()); });
    const double cpuMs = ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));

    print("direct", direct);
    print("relay", relayed);
    printf("added   median %+.2f ms, p95 %+.2f ms; frame rate %.0f%% of direct\n", relayed.pct(0.5) - direct.pct(0.5),
           relayed.pct(0.95) - direct.pct(0.95), 100.0 * relayed.frames / std::max(1, direct.frames));
    printf("relay CPU %.0f ms for %.1f MB forwarded: %.2f ms per MB\n", cpuMs, relayed.bytes / 1e6,
           cpuMs / std::max(0.001, relayed.bytes / 1e6));
    host.apply(false, kCode, 0, base);
    bench::pump(300);
    relay.terminate();
    relay.waitForFinished(5000);
    return 0;
}
