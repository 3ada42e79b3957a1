#pragma once
// A phone for the screen-sharing benchmarks: says hello over the loopback,
// keeps the session alive, counts the frames and hands each one, with the
// steady-clock time it arrived, to a callback on the phone's thread. It runs
// on a thread of its own, "bench.phone", which the CPU figures leave out.

#include "platform/Crypto.h"
#include "remote/screen/ScreenServer.h"
#include "BenchProcess.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// The pairing code of the benchmarks' server and phone.
inline const QString benchCode = QStringLiteral("bench-pairing-code-0123456789abcd");

// The screen server as the benchmarks run it: no badge, never locked, and
// on the loopback only.
inline ScreenServer::Options benchServerOptions() {
    ScreenServer::Options o;
    o.badge = false;
    o.locked = [] { return false; };
    o.loopbackOnly = true;
    return o;
}
// Turns the server on with the benchmarks' code; false when it does not listen.
inline bool startServing(ScreenServer& server) {
    server.apply(true, benchCode, 0);
    bench::pump(500);
    return server.running();
}
inline void stopServing(ScreenServer& server) {
    server.apply(false, benchCode, 0);
    bench::pump(300);
}

// The grab-to-sent times the server reports (Options::onFrameSent, on its
// own thread), printed as one summary line.
class SentLatencies {
public:
    void add(qint64 ns) {
        QMutexLocker g(&m_lock);
        m_ms.push_back(ns / 1e6);
    }
    void clear() {
        QMutexLocker g(&m_lock);
        m_ms.clear();
    }
    void print() const {
        std::vector<double> ms;
        {
            QMutexLocker g(&m_lock);
            ms = m_ms;
        }
        std::sort(ms.begin(), ms.end());
        auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(p * ms.size()))]; };
        printf("  grab->sent        median %.1f ms, p95 %.1f ms, max %.1f ms (%zu frames)\n", pct(0.5), pct(0.95),
               ms.empty() ? 0.0 : ms.back(), ms.size());
    }

private:
    mutable QMutex m_lock;
    std::vector<double> m_ms;
};

class ScreenPhone : public QObject {
public:
    ScreenPhone(quint16 port, const QString& code) : m_port(port), m_crypto(code) {}
    std::atomic<int> frames = 0;
    std::atomic<qint64> bytes = 0;
    std::function<void(const QByteArray& jpeg, qint64 arrivedNs)> onFrame;

    void begin() {
        m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(m_ws, &QWebSocket::connected, this,
                [this] { send(QByteArray(R"({"t":"hello","name":"bench"})"), ScreenCrypto::Kind::control); });
        connect(m_ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& box) {
            const qint64 at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
            const auto m = m_crypto.open(box, ScreenCrypto::Dir::mac);
            if (m && m->kind == ScreenCrypto::Kind::frame) {
                ++frames;
                bytes += m->payload.size();
                if (onFrame) onFrame(m->payload, at);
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

// The phone on its own thread, begun at once; the thread ends with the object.
class PhoneThread {
public:
    explicit PhoneThread(const ScreenServer& server,
                         std::function<void(const QByteArray& jpeg, qint64 arrivedNs)> onFrame = {})
        : m_phone(new ScreenPhone(server.listeningPort(), benchCode)) {
        m_phone->onFrame = std::move(onFrame);
        m_thread.setObjectName("bench.phone");
        m_phone->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_phone, &QObject::deleteLater);
        m_thread.start();
        QMetaObject::invokeMethod(m_phone, [p = m_phone] { p->begin(); });
    }
    ~PhoneThread() { stop(); }
    PhoneThread(const PhoneThread&) = delete;
    PhoneThread& operator=(const PhoneThread&) = delete;

    // Valid until stop().
    const ScreenPhone& phone() const { return *m_phone; }
    void stop() {
        m_thread.quit();
        m_thread.wait();
    }

private:
    QThread m_thread;
    ScreenPhone* m_phone;
};
