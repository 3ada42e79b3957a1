#include "remote/screen/ScreenServer.h"

#include "platform/Crypto.h"
#include "platform/InputEvent.h"
#include "platform/InputSink.h"
#include "platform/Log.h"
#include "remote/relay/ReplayGuard.h"
#include "remote/screen/InputQueue.h"
#include "remote/screen/ScreenApi.h"
#include "remote/screen/ScreenLock.h"
#include "remote/screen/SendBacklog.h"
#include "remote/screen/ViewerBadge.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>
#include <deque>
#include <optional>

namespace {

// The one-frame gate, shared with the capture thread.
struct Gate {
    QMutex lock;
    bool busy = false;
    bool take() {
        QMutexLocker g(&lock);
        const bool was = busy;
        busy = true;
        return !was;
    }
    void release() {
        QMutexLocker g(&lock);
        busy = false;
    }
};

struct Viewer {
    QPointer<QTcpSocket> tcp;
    QPointer<QWebSocket> ws;
    quint16 peerPort = 0;
    bool authed = false;    // said hello: the viewer, or was one
    bool admitted = false;  // let in by an API request, without hello
    bool closed = false;
    bool frameOut = false;  // a frame was queued and has not left yet
    bool viewing = false;   // a frame went out to it: the badge shows
    // Why the server ends the session, for the phone: its socket then ends
    // with a close frame that says so, not by a cut connection.
    std::optional<QString> farewell;
    quint16 farewellCode = QWebSocketProtocol::CloseCodeNormal;
    // Ends a connection admitted without hello that has gone silent.
    QPointer<QTimer> silence;
    int apiInFlight = 0;
    quint64 apiOut = 0;  // the answers' own sequence
    qint64 frameGrabNs = 0;
    quint64 seqOut = 0;
    quint64 seqIn = 0;
    QElapsedTimer lastRecv;
};
using ViewerPtr = std::shared_ptr<Viewer>;

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A close frame's reason holds at most 123 bytes of UTF-8.
QString closeReason(QString text) {
    while (text.toUtf8().size() > 123) text.chop(1);
    return text;
}

QString viewerName(const QJsonValue& name) {
    if (!name.isString()) return QStringLiteral("iPhone");
    const QList<uint> points = name.toString().toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
                             std::min<qsizetype>(points.size(), 40));
}

// A server handed no input shows the screen only: the viewer's input goes nowhere.
class NoInput final : public InputSink {
public:
    void setLocked(std::function<bool()>) override {}
    void handle(const InputEvent&) override {}
    void releaseAll() override {}
};

std::unique_ptr<InputSink> inputOf(const ScreenServer::Options& o) {
    std::unique_ptr<InputSink> input = o.makeInput ? o.makeInput() : nullptr;
    return input ? std::move(input) : std::make_unique<NoInput>();
}

}  // namespace

// Lives on the server's thread; every member is touched only there.
class ScreenHost : public QObject {
public:
    ScreenHost(ScreenServer* facade, ScreenServer::Options o)
        : m_facade(facade), m_o(std::move(o)), m_input(inputOf(m_o)), m_gate(std::make_shared<Gate>()) {}

    void setLocked(std::function<bool()> locked) {
        m_locked = std::move(locked);
        m_input.setLocked(m_locked);
    }

    void apply(bool enabled, const QString& token, int port, bool screen) {
        // No code, no key: nobody could be admitted, and an empty code
        // must never open the screen.
        if (!enabled || token.isEmpty()) {
            stop();
            return;
        }
        if (token != m_token) {
            dropViewer();
            closeApiOnly();
        }
        if (!screen && m_viewer) {
            m_viewer->farewell = QStringLiteral("Screen sharing was turned off.");
            close(m_viewer);
        }
        m_screenOn = screen;
        m_token = token;
        m_crypto.emplace(token);
        if (!m_tcp || port != m_requestedPort) startListening(port);
    }

    void stop() {
        if (m_viewer) m_viewer->farewell = QStringLiteral("Screen sharing was turned off.");
        deleteListener();
        m_requestedPort = -1;
        dropViewer();
        closeApiOnly();
        publishRunning(false, 0);
    }

    ScreenApi& api() { return m_api; }

    void shutdown() {
        stop();
        for (const ViewerPtr& v : std::deque<ViewerPtr>(m_waiting)) close(v);
        closeApiOnly();
        delete m_ws;
        m_ws = nullptr;
    }

    void dropViewer() {
        ViewerPtr old = std::exchange(m_viewer, nullptr);
        if (old) {
            old->frameOut = false;
            if (!old->closed) {
                old->closed = true;
                abortSocket(old);
            }
        }
        // What the viewer sent and is still waiting goes nowhere now; X keeps
        // a faked button or key held after its sender is gone.
        m_input.viewerLeft();
        for (QTimer** t : {&m_beat, &m_typing, &m_cursor}) {
            delete *t;
            *t = nullptr;
        }
        m_lastTyping = false;
        // Nobody waits for the dialog's answer any more.
        if (std::exchange(m_asking, false)) publishProblem(QString());
        m_lastCursor = {-1, -1};
        m_phonePointer.reset();
        if (m_source) {
            m_source->stop();
            m_source.reset();
        }
        ++m_generation;
        m_gate->release();
        m_size = QSize(0, 0);
        publishViewer(QString());
    }

private:
    void publishRunning(bool running, quint16 port, std::optional<QString> problem = std::nullopt) {
        QPointer<ScreenServer> f = m_facade;
        QMetaObject::invokeMethod(
            m_facade,
            [f, running, port, problem] {
                if (f) f->publish(running, port, problem.value_or(QString()), problem.has_value());
            },
            Qt::QueuedConnection);
    }
    void publishProblem(const QString& text) {
        QPointer<ScreenServer> f = m_facade;
        QMetaObject::invokeMethod(
            m_facade,
            [f, text] {
                if (f) f->publish(f->m_running, f->m_port, text, true);
            },
            Qt::QueuedConnection);
    }
    void publishViewer(const QString& name) {
        QPointer<ScreenServer> f = m_facade;
        QMetaObject::invokeMethod(
            m_facade,
            [f, name] {
                if (f) f->publishViewer(name);
            },
            Qt::QueuedConnection);
    }

    // Connections not yet upgraded are the listener's children and go with it;
    // their "disconnected", sent from their destructor, must not reach us.
    // Upgraded ones stay its children too: the viewer being told goodbye
    // keeps its connection until the phone has had the time to answer.
    void deleteListener() {
        if (!m_tcp) return;
        const QTcpSocket* leaving = m_viewer && m_viewer->farewell ? m_viewer->tcp.data() : nullptr;
        for (QTcpSocket* s : m_tcp->findChildren<QTcpSocket*>()) {
            s->disconnect(this);
            if (s != leaving) s->abort();
        }
        m_tcp->close();
        QTimer::singleShot(m_o.timings.farewellMs, m_tcp, &QObject::deleteLater);
        m_tcp = nullptr;
    }

    void startListening(int port) {
        // A phone watching on the old port is told why it goes, as when
        // sharing is turned off: its pairing link names the old port.
        if (m_viewer && m_tcp) m_viewer->farewell = QStringLiteral("Screen sharing moved to another port.");
        deleteListener();
        dropViewer();
        closeApiOnly();
        m_requestedPort = port;
        const QString inUse = QStringLiteral("The screen port %1 is in use.").arg(port);
        if (port < 0 || port > 65535) {
            publishRunning(false, 0, inUse);
            return;
        }
        if (!m_ws) {
            m_ws = new QWebSocketServer(QStringLiteral("Vorla"), QWebSocketServer::NonSecureMode, this);
            m_ws->setHandshakeTimeout(m_o.timings.handshakeMs);
            connect(m_ws, &QWebSocketServer::newConnection, this, [this] {
                while (m_ws->hasPendingConnections()) upgraded(m_ws->nextPendingConnection());
            });
        }
        auto* tcp = new QTcpServer(this);
        if (!tcp->listen(m_o.loopbackOnly ? QHostAddress::LocalHost : QHostAddress::Any, quint16(port))) {
            qCDebug(lcRemote) << "screen port" << port << tcp->errorString();
            delete tcp;
            m_requestedPort = -1;  // the next apply tries again
            publishRunning(false, 0, inUse);
            return;
        }
        m_tcp = tcp;
        connect(tcp, &QTcpServer::newConnection, this, [this, tcp] {
            while (tcp->hasPendingConnections()) accept(tcp->nextPendingConnection());
        });
        publishRunning(true, tcp->serverPort());
    }

    void accept(QTcpSocket* tcp) {
        // A frame counts as sent once the kernel has taken it (see flushed):
        // with the kernel's unsent bytes bounded, that means it is on its
        // way, not parked behind seconds of older frames.
        SendBacklog::limit(tcp->socketDescriptor());
        auto v = std::make_shared<Viewer>();
        v->tcp = tcp;
        v->peerPort = tcp->peerPort();
        v->lastRecv.start();
        m_waiting.push_back(v);
        // Idle connections must not lock the phone out: the oldest waiting
        // one makes room.
        while (m_waiting.size() > size_t(ScreenServer::maxWaiting)) close(m_waiting.front());
        std::weak_ptr<Viewer> weak = v;
        QTimer::singleShot(m_o.timings.helloMs, this, [this, weak] {
            if (ViewerPtr v = weak.lock(); v && !v->authed && !v->admitted) close(v);
        });
        connect(tcp, &QTcpSocket::disconnected, this, [this, weak] {
            if (ViewerPtr v = weak.lock(); v && !v->ws) close(v);
        });
        m_ws->handleConnection(tcp);
    }

    void upgraded(QWebSocket* ws) {
        ViewerPtr v;
        for (const ViewerPtr& w : m_waiting)
            if (!w->ws && w->peerPort == ws->peerPort()) v = w;
        if (!v || v->closed) {
            ws->abort();
            ws->deleteLater();
            return;
        }
        v->ws = ws;
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(ScreenServer::messageLimit);
        ws->setMaxAllowedIncomingFrameSize(ScreenServer::messageLimit);
        std::weak_ptr<Viewer> weak = v;
        // A message without content carries nothing to open, whatever its
        // type: skipped, not a bad box. Any other content is a box to open.
        connect(ws, &QWebSocket::binaryMessageReceived, this, [this, weak](const QByteArray& box) {
            if (box.isEmpty()) return;
            if (ViewerPtr v = weak.lock()) handle(v, box);
        });
        connect(ws, &QWebSocket::textMessageReceived, this, [this, weak](const QString& text) {
            if (text.isEmpty()) return;
            if (ViewerPtr v = weak.lock()) handle(v, text.toUtf8());
        });
        connect(ws, &QWebSocket::disconnected, this, [this, weak] {
            if (ViewerPtr v = weak.lock()) close(v);
        });
        connect(ws, &QWebSocket::bytesWritten, this, [this, weak] {
            if (ViewerPtr v = weak.lock()) flushed(v);
        });
    }

    void abortSocket(const ViewerPtr& v) {
        if (v->ws && v->farewell) {
            QWebSocket* ws = v->ws;
            ws->close(QWebSocketProtocol::CloseCode(v->farewellCode), closeReason(*v->farewell));
            // The phone answers the close frame; one that does not is cut.
            connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
            QTimer::singleShot(m_o.timings.farewellMs, ws, [ws] { ws->abort(); });
        } else if (v->ws) {
            QWebSocket* ws = v->ws;
            ws->abort();
            ws->deleteLater();
        } else if (v->tcp) {
            v->tcp->abort();
        }
    }

    void close(ViewerPtr v) {  // by value: the caller may pass an element of m_waiting
        if (v->closed) return;
        v->closed = true;
        std::erase(m_waiting, v);
        std::erase(m_apiOnly, v);
        abortSocket(v);
        if (v == m_viewer) dropViewer();
    }

    void handle(const ViewerPtr& v, const QByteArray& box) {
        if (v->closed) return;
        if (!m_crypto) return close(v);
        const auto opened = m_crypto->open(box, ScreenCrypto::Dir::phone);
        // A first box that does not open was sealed under another code: the
        // page is told so (and stops trying), unlike a network that failed.
        if (!opened && !v->authed && !v->admitted) return refuseCode(v);
        if (!opened || opened->seq <= v->seqIn) return close(v);
        v->seqIn = opened->seq;
        v->lastRecv.restart();
        if (v->silence) v->silence->start();
        if (opened->kind == ScreenCrypto::Kind::apiRequest) return apiRequest(v, box, opened->payload);
        if (opened->kind == ScreenCrypto::Kind::bye) return close(v);
        if (opened->kind != ScreenCrypto::Kind::control) return;
        const QJsonDocument doc = QJsonDocument::fromJson(opened->payload);
        if (!doc.isObject()) return;
        const QJsonObject obj = doc.object();
        if (v->authed) {
            if (v != m_viewer) return;
            InputEvent::log(obj);
            if (const std::optional<InputEvent> event = InputEvent::decode(obj)) {
                m_input.post(*event);
                notePhonePointer(*event);
            }
            return;
        }
        if (obj.value(QLatin1String("t")).toString() != QLatin1String("hello") ||
            !obj.value(QLatin1String("t")).isString())
            return close(v);
        // Sequence numbers start again on every connection, so only the
        // nonce tells a recorded hello from a fresh one.
        if (!ReplayGuard::shared().accept(box.left(ScreenCrypto::nonceSize))) return close(v);
        if (!m_screenOn) {
            v->farewell = ScreenServer::screenOffReason();
            return close(v);
        }
        hello(v, obj);
    }

    void refuseCode(const ViewerPtr& v) {
        v->farewell = ScreenServer::wrongCodeReason();
        v->farewellCode = ScreenServer::wrongCodeClose;
        close(v);
    }

    // Answered like a relay session's requests; a recorded one played again
    // on a new connection is known by its nonce.
    void apiRequest(const ViewerPtr& v, const QByteArray& box, const QByteArray& payload) {
        if (!ReplayGuard::shared().accept(box.left(ScreenCrypto::nonceSize))) return close(v);
        if (!v->authed && !v->admitted) admit(v);
        if (v->apiInFlight >= ScreenApi::maxInFlight) return;  // more than its share: no answer
        ++v->apiInFlight;
        std::weak_ptr<Viewer> weak = v;
        m_api.answer(payload, this, [this, weak](std::optional<QByteArray> answer) {
            const ViewerPtr v = weak.lock();
            if (!v) return;
            --v->apiInFlight;
            if (!answer || v->closed || !v->ws || !m_crypto) return;
            const QByteArray sealed =
                m_crypto->seal(ScreenCrypto::Kind::apiResponse, ++v->apiOut, *answer, ScreenCrypto::Dir::mac);
            if (!sealed.isEmpty()) v->ws->sendBinaryMessage(sealed);
        });
    }

    // A connection that asks the API only: no screen, no badge, until a hello.
    void admit(const ViewerPtr& v) {
        v->admitted = true;
        std::erase(m_waiting, v);
        m_apiOnly.push_back(v);
        while (m_apiOnly.size() > size_t(ScreenServer::maxApiOnly)) close(m_apiOnly.front());
        if (v->closed || !v->ws) return;
        auto* silence = new QTimer(v->ws);
        silence->setSingleShot(true);
        silence->setInterval(m_o.timings.silenceMs);
        std::weak_ptr<Viewer> weak = v;
        connect(silence, &QTimer::timeout, this, [this, weak] {
            if (ViewerPtr v = weak.lock(); v && !v->authed) close(v);
        });
        silence->start();
        v->silence = silence;
    }

    void closeApiOnly() {
        for (const ViewerPtr& v : std::deque<ViewerPtr>(m_apiOnly)) close(v);
    }

    void hello(const ViewerPtr& v, const QJsonObject& obj) {
        v->authed = true;
        std::erase(m_waiting, v);
        std::erase(m_apiOnly, v);
        // From now on the heartbeat watches its silence.
        delete v->silence.data();
        if (m_viewer && m_viewer != v && !m_viewer->closed) close(m_viewer);
        m_viewer = v;
        publishViewer(viewerName(obj.value(QLatin1String("name"))));
        startSource();  // wakes a sleeping display, and keeps it awake while the viewer stays
        startBeat();
        sendInfo(v);
    }

    void startSource() {
        if (m_source) return;
        if (m_o.makeSource) {
            m_source = m_o.makeSource();
        } else {
            CaptureSource::Options co;
            co.makeScreen = m_o.makeScreen;
            co.locked = m_locked;
            m_source = std::make_unique<CaptureSource>(co);
        }
        QPointer<ScreenHost> self = this;
        const int gen = m_generation;
        std::shared_ptr<Gate> gate = m_gate;
        m_source->start(
            [self, gen](QSize s) {
                QMetaObject::invokeMethod(self, [self, gen, s] {
                    if (!self || gen != self->m_generation) return;
                    self->m_size = s;
                    if (self->m_viewer && self->m_viewer->authed) self->sendInfo(self->m_viewer);
                });
            },
            [self, gen](const ScreenFrame& f) {
                QMetaObject::invokeMethod(self, [self, gen, f] {
                    if (self) self->frameArrived(gen, f);
                });
            },
            [gate] { return gate->take(); },
            [self, gen](const QString& text) {
                QMetaObject::invokeMethod(self, [self, gen, text] {
                    if (!self) return;
                    self->publishProblem(text);
                    if (gen == self->m_generation) self->noteAsking();
                    // Nothing more will come: the phone hears why rather than
                    // waiting on beats for frames.
                    if (gen == self->m_generation && self->m_source && self->m_source->ended() && self->m_viewer) {
                        self->m_viewer->farewell = text;
                        self->close(self->m_viewer);
                    }
                });
            });
    }

    void frameArrived(int gen, const ScreenFrame& f) {
        if (gen != m_generation) return;  // the gate it held was reset with its source
        if (!m_viewer || !m_viewer->authed || f.jpeg.isEmpty()) {
            openGate();
            return;
        }
        send(m_viewer, ScreenCrypto::Kind::frame, f.jpeg, true, f.grabbedNs);
        if (!m_viewer->viewing) {
            // The badge shows what is shared: from the first frame on.
            m_viewer->viewing = true;
            QPointer<ScreenServer> f = m_facade;
            QMetaObject::invokeMethod(
                m_facade,
                [f] {
                    if (f) f->publishViewing();
                },
                Qt::QueuedConnection);
        }
    }

    // The phone hears whether the desktop's dialog waits for the person at
    // the computer ("waiting" in its info).
    void noteAsking() {
        const bool asking = m_source && m_source->asking();
        if (asking == m_asking) return;
        m_asking = asking;
        if (m_viewer && m_viewer->authed) sendInfo(m_viewer);
    }

    // A change that found the gate shut goes out as soon as it opens.
    void openGate() {
        m_gate->release();
        if (m_source) m_source->gateOpened();
    }

    void send(const ViewerPtr& v, ScreenCrypto::Kind kind, const QByteArray& payload, bool frame = false,
              qint64 grabNs = 0) {
        const QByteArray box = v->closed || !m_crypto || !v->ws
                                   ? QByteArray()
                                   : m_crypto->seal(kind, ++v->seqOut, payload, ScreenCrypto::Dir::mac);
        if (box.isEmpty()) {
            if (frame) openGate();
            return;
        }
        v->ws->sendBinaryMessage(box);
        if (frame) {
            v->frameOut = true;
            v->frameGrabNs = grabNs;
            flushed(v);
        }
    }

    // The frame has left once the socket's buffer is empty again: the kernel
    // takes more only while little of what it holds is still unsent.
    void flushed(const ViewerPtr& v) {
        if (!v->frameOut || (v->ws && v->ws->bytesToWrite() > 0)) return;
        v->frameOut = false;
        if (v != m_viewer) return;
        openGate();
        if (m_o.onFrameSent && v->frameGrabNs) m_o.onFrameSent(steadyNs() - v->frameGrabNs);
    }

    void sendInfo(const ViewerPtr& v) {
        QString name = QSysInfo::machineHostName();
        if (name.isEmpty()) name = QStringLiteral("Computer");
        QJsonObject info{{"name", name},         {"w", m_size.width()},    {"h", m_size.height()},
                         {"locked", isLocked()}, {"typing", m_lastTyping}, {"input", takesInput() && !isLocked()}};
        // The desktop's dialog waits for the person at the computer to allow sharing.
        info.insert(QStringLiteral("waiting"), m_asking);
        send(v, ScreenCrypto::Kind::info, QJsonDocument(info).toJson(QJsonDocument::Compact));
    }

    bool isLocked() const { return m_locked && m_locked(); }
    // A view-only desktop takes no input from the viewer.
    bool takesInput() const { return m_o.takesInput ? m_o.takesInput() : bool(m_o.makeInput); }

    void startBeat() {
        if (m_beat) return;
        auto timer = [this](int first, int period, void (ScreenHost::*tick)()) {
            auto* t = new QTimer(this);
            t->setInterval(first);
            connect(t, &QTimer::timeout, this, [this, t, period, tick] {
                t->setInterval(period);
                (this->*tick)();
            });
            t->start();
            return t;
        };
        m_beat = timer(m_o.timings.beatMs, m_o.timings.beatMs, &ScreenHost::beatTick);
        m_typing = timer(m_o.timings.typingMs, m_o.timings.typingMs, &ScreenHost::typingTick);
        m_cursor = timer(m_o.timings.cursorFirstMs, m_o.timings.cursorMs, &ScreenHost::cursorTick);
    }

    void beatTick() {
        ViewerPtr v = m_viewer;
        if (!v) return;
        if (v->lastRecv.elapsed() > m_o.timings.silenceMs) return close(v);
        send(v, ScreenCrypto::Kind::beat, {});
        const bool locked = isLocked();
        if (locked != m_lastLocked) {
            m_lastLocked = locked;
            if (v->authed) sendInfo(v);
        }
    }

    void typingTick() {
        if (!m_viewer || !m_viewer->authed) return;
        const bool typing = m_o.textFocused && m_o.textFocused();
        if (typing == m_lastTyping) return;
        m_lastTyping = typing;
        sendInfo(m_viewer);
    }

    // Where the phone put the desktop's pointer last; a locked screen takes no input.
    void notePhonePointer(const InputEvent& e) {
        using T = InputEvent::Type;
        if (e.type != T::move && e.type != T::down && e.type != T::drag && e.type != T::up) return;
        if (isLocked()) return;
        m_phonePointer = QPointF(std::clamp(e.x, 0.0, 1.0), std::clamp(e.y, 0.0, 1.0));
    }

    void cursorTick() {
        if (!m_viewer || !m_viewer->authed || !m_source) return;
        std::optional<QPointF> at = m_source->cursor();
        // A desktop that neither says where its pointer is nor draws it into
        // the frames: while a phone watches, only the phone moves the pointer
        // (a person at the machine aside), so it is where the phone put it.
        // The phone draws its pointer from these messages.
        if (!at && !m_source->pointerInFrames()) at = m_phonePointer;
        if (!at) return;
        const double x = at->x(), y = at->y();
        if (std::abs(x - m_lastCursor.first) <= 0.0004 && std::abs(y - m_lastCursor.second) <= 0.0004) return;
        m_lastCursor = {x, y};
        send(m_viewer, ScreenCrypto::Kind::cursor,
             QJsonDocument(QJsonObject{{"x", x}, {"y", y}}).toJson(QJsonDocument::Compact));
    }

    ScreenServer* m_facade;
    ScreenServer::Options m_o;
    InputQueue m_input;
    std::function<bool()> m_locked;
    std::shared_ptr<Gate> m_gate;
    QTcpServer* m_tcp = nullptr;
    QWebSocketServer* m_ws = nullptr;
    int m_requestedPort = -1;
    QString m_token;
    std::optional<ScreenCrypto> m_crypto;
    std::deque<ViewerPtr> m_waiting;
    std::deque<ViewerPtr> m_apiOnly;
    ViewerPtr m_viewer;
    bool m_screenOn = true;
    ScreenApi m_api;
    std::unique_ptr<FrameSource> m_source;
    int m_generation = 0;
    QSize m_size{0, 0};
    QTimer* m_beat = nullptr;
    QTimer* m_typing = nullptr;
    QTimer* m_cursor = nullptr;
    std::pair<double, double> m_lastCursor{-1, -1};
    std::optional<QPointF> m_phonePointer;
    bool m_lastLocked = false;
    bool m_lastTyping = false;
    bool m_asking = false;  // the desktop's dialog waits for the person at the computer
};

ScreenServer::ScreenServer(Options options, QObject* parent) : QObject(parent), m_o(std::move(options)) {
    m_thread.setObjectName(QStringLiteral("vorla.screen"));
    m_host = new ScreenHost(this, m_o);
    m_host->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_host, &QObject::deleteLater);
    m_thread.start();
}

ScreenServer::~ScreenServer() {
    QMetaObject::invokeMethod(
        m_host, [h = m_host] { h->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    if (m_o.badge && m_badgeShown) ViewerBadge::shared().hide();
}

const QString& ScreenServer::wrongCodeReason() {
    static const QString text = QStringLiteral("Wrong pairing code.");
    return text;
}

const QString& ScreenServer::screenOffReason() {
    static const QString text = QStringLiteral("Screen sharing is off on this computer.");
    return text;
}

void ScreenServer::setApiHandler(RelayApi::Serve serve) { m_host->api().setHandler(std::move(serve)); }

void ScreenServer::apply(bool enabled, const QString& token, int port, bool screen) {
    std::function<bool()> locked;
    if (enabled && !token.isEmpty()) {
        if (m_o.locked) {
            locked = m_o.locked;
        } else {
            ScreenLock* lock = &ScreenLock::shared();
            locked = [lock] { return lock->locked(); };
        }
    }
    QMetaObject::invokeMethod(
        m_host,
        [h = m_host, enabled, token, port, locked, screen] {
            if (locked) h->setLocked(locked);
            h->apply(enabled, token, port, screen);
        },
        Qt::QueuedConnection);
}

void ScreenServer::disconnectViewer() {
    QMetaObject::invokeMethod(
        m_host, [h = m_host] { h->dropViewer(); }, Qt::QueuedConnection);
}

namespace {
bool portProblem(const QString& text) { return text.startsWith(QStringLiteral("The screen port ")); }
}  // namespace

void ScreenServer::forgetCaptureProblem() {
    if (m_problem.isEmpty() || portProblem(m_problem)) return;
    publish(m_running, m_port, QString(), true);
}

void ScreenServer::publish(bool running, quint16 port, const QString& problem, bool setProblem) {
    // A port problem is over once the port is ours.
    if (running && !setProblem && portProblem(m_problem)) setProblem = true;
    const bool differs = running != m_running || port != m_port || (setProblem && problem != m_problem);
    m_running = running;
    m_port = port;
    if (setProblem) m_problem = problem;
    if (differs) emit changed();
}

void ScreenServer::publishViewer(const QString& name) {
    // A replacing hello clears the old name before it shows the new one.
    if (name == m_viewer) return;
    m_viewer = name;
    // The badge waits for the new viewer's first frame.
    if (m_o.badge && m_badgeShown) ViewerBadge::shared().hide();
    m_badgeShown = false;
    emit changed();
}

void ScreenServer::publishViewing() {
    if (!m_o.badge || m_viewer.isEmpty() || m_badgeShown) return;
    m_badgeShown = true;
    ViewerBadge::shared().show(m_viewer, [self = QPointer<ScreenServer>(this)] {
        if (self) self->disconnectViewer();
    });
}
