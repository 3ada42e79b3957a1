#include "remote/RelayHost.h"

#include "platform/Crypto.h"
#include "platform/Log.h"
#include "platform/OutsideAddresses.h"
#include "remote/ReplayGuard.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <cmath>

namespace {
const QString kUnreachable = QStringLiteral("Could not reach the relay.");
constexpr int kMaxPathLength = 199;
const auto kSocketError = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);

QWebSocket* makeSocket(QObject* parent, qint64 limit) {
    auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent);
    s->setMaxAllowedIncomingMessageSize(quint64(limit));
    return s;
}

// Ends a socket whose callbacks must no longer reach us.
void drop(QWebSocket*& socket, QObject* receiver, QWebSocketProtocol::CloseCode code) {
    if (!socket) return;
    socket->disconnect(receiver);
    socket->close(code);
    socket->deleteLater();
    socket = nullptr;
}

struct ApiRequest {
    qint64 id = 0;
    QString method, path;
    QMap<QString, QString> query;
};

std::optional<ApiRequest> parseRequest(const QByteArray& payload) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue id = o.value(QStringLiteral("id"));
    if (!id.isDouble()) return std::nullopt;
    const double n = id.toDouble();
    if (n != std::floor(n) || std::fabs(n) > 9007199254740992.0) return std::nullopt;
    const QJsonValue p = o.value(QStringLiteral("p"));
    if (!p.isString()) return std::nullopt;
    ApiRequest r;
    r.id = qint64(n);
    r.path = p.toString();
    if (!r.path.startsWith(u'/') || r.path.size() > kMaxPathLength) return std::nullopt;
    const QJsonValue m = o.value(QStringLiteral("m"));
    r.method = m.isString() ? m.toString() : QStringLiteral("GET");
    const QJsonValue q = o.value(QStringLiteral("q"));
    if (q.isObject()) {
        const QJsonObject qo = q.toObject();
        bool allTexts = true;
        for (auto it = qo.begin(); it != qo.end(); ++it) {
            if (!it.value().isString()) {
                allTexts = false;
                break;
            }
            r.query.insert(it.key(), it.value().toString());
        }
        if (!allTexts) r.query.clear();
    }
    return r;
}
}  // namespace

// Everything below runs on the relay thread.
class RelaySession;

class RelayWorker : public QObject {
public:
    explicit RelayWorker(RelayHost* host) : m_host(host) {}

    void apply(bool enabled, const QString& token, int screenPort);
    void teardown();
    void ended(RelaySession* session);
    QThreadPool& pool() { return m_pool; }
    RelayHost::Handler handler() const { return m_host->handler(); }
    void setScheduler(RelayHost::Scheduler s) { m_scheduler = std::move(s); }
    void setLimits(RelayHost::Limits limits) { m_limits = limits; }
    const RelayHost::Limits& limits() const { return m_limits; }

private:
    void connectAfter(quint64 generation, double seconds);
    void connectNow(quint64 generation);
    void lost(quint64 generation, const QString& problem);
    void announced(const QString& text);
    void open(const QString& sid);
    void ping();
    void publish(std::optional<bool> connected, std::optional<QString> problem, std::optional<int> phones);

    RelayHost* m_host;
    QThreadPool m_pool;
    RelayHost::Scheduler m_scheduler;
    RelayHost::Limits m_limits;
    QString m_token;
    int m_screenPort = 0;
    bool m_enabled = false;
    quint64 m_generation = 0;
    double m_backoff = RelayHost::kFirstWait;
    QWebSocket* m_ctl = nullptr;
    QTimer* m_pinger = nullptr;
    QTimer* m_pongDeadline = nullptr;
    QTimer* m_openDeadline = nullptr;
    QMap<QString, RelaySession*> m_sessions;
};

class RelaySession : public QObject {
public:
    RelaySession(RelayWorker* host, const QString& sid, const QString& token, int screenPort)
        : QObject(host), m_host(host), m_sid(sid), m_crypto(token), m_screenPort(screenPort) {}

    QString sid() const { return m_sid; }

    void start(const QUrl& url) {
        m_data = makeSocket(this, RelayHost::kDataMessageLimit);
        connect(m_data, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) { route(bytes); });
        connect(m_data, &QWebSocket::bytesWritten, this, [this](qint64 n) { m_unsent = std::max<qint64>(0, m_unsent - n); });
        connect(m_data, &QWebSocket::connected, this, [this] { m_opening.stop(); });
        connect(m_data, &QWebSocket::disconnected, this, [this] { close(); });
        connect(m_data, kSocketError, this, [this](QAbstractSocket::SocketError) { close(); });
        m_opening.setSingleShot(true);
        connect(&m_opening, &QTimer::timeout, this, [this] { close(); });
        m_opening.start(m_host->limits().opening);
        m_data->open(url);
    }

    void close() {
        if (m_closed) return;
        m_closed = true;
        m_opening.stop();
        drop(m_data, this, QWebSocketProtocol::CloseCodeNormal);
        drop(m_local, this, QWebSocketProtocol::CloseCodeNormal);
        m_host->ended(this);
    }

private:
    void route(const QByteArray& bytes) {
        if (m_closed) return;
        const auto opened = m_crypto.open(bytes, ScreenCrypto::Dir::phone);
        if (opened && opened->kind == ScreenCrypto::Kind::apiRequest) {
            // A replayed or reordered request is neither answered nor passed on.
            if (opened->seq <= m_apiIn) return;
            // Each session counts from one again: a box recorded from an
            // earlier session is known only by its nonce.
            if (!ReplayGuard::shared().accept(bytes.left(ScreenCrypto::nonceSize))) return;
            m_apiIn = opened->seq;
            m_sawAPI = true;
            answer(opened->payload);
            return;
        }
        forwardLocal(bytes);
    }

    void answer(const QByteArray& payload) {
        const std::optional<ApiRequest> request = parseRequest(payload);
        if (!request) return;
        const RelayHost::Handler handler = m_host->handler();
        if (!handler) return;
        QPointer<RelaySession> self(this);
        RelayWorker* host = m_host;
        const ApiRequest r = *request;
        m_host->pool().start([self, host, handler, r] {
            const auto [status, type, body] = handler(r.method, r.path, r.query);
            Q_UNUSED(type);
            const int s = status;
            const QString b = body;
            QMetaObject::invokeMethod(
                host, [self, r, s, b] { if (self) self->reply(r.id, s, b); }, Qt::QueuedConnection);
        });
    }

    void reply(qint64 id, int status, const QString& body) {
        if (m_closed) return;
        const QJsonObject answer{{QStringLiteral("id"), id}, {QStringLiteral("s"), status}, {QStringLiteral("b"), body}};
        ++m_apiOut;
        const QByteArray box = m_crypto.seal(ScreenCrypto::Kind::apiResponse, m_apiOut,
                                             QJsonDocument(answer).toJson(QJsonDocument::Compact));
        if (!box.isEmpty()) sendData(box);
    }

    void sendData(const QByteArray& bytes) {
        if (!m_data) return;
        // A phone that cannot keep up would otherwise pile frames up here without end.
        if (m_unsent + bytes.size() > RelayHost::kUnsentLimit) {
            qCDebug(lcRemote) << "relay session" << m_sid << "too slow; closing";
            close();
            return;
        }
        m_unsent += bytes.size();
        m_data->sendBinaryMessage(bytes);
    }

    void forwardLocal(const QByteArray& bytes) {
        if (!m_local) {
            if (m_screenPort <= 0 || m_screenPort > 65535) {
                close();
                return;
            }
            const QUrl url(QStringLiteral("ws://127.0.0.1:") + QString::number(m_screenPort));
            if (!url.isValid()) {
                close();
                return;
            }
            m_local = makeSocket(this, RelayHost::kDataMessageLimit);
            m_localOpen = false;
            QWebSocket* local = m_local;
            connect(local, &QWebSocket::connected, this, [this] {
                m_localOpen = true;
                const QList<QByteArray> queued = std::exchange(m_localQueue, {});
                for (const QByteArray& b : queued) m_local->sendBinaryMessage(b);
            });
            connect(local, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& b) { sendData(b); });
            connect(local, &QWebSocket::disconnected, this, [this] { localFailed(); });
            connect(local, kSocketError, this, [this](QAbstractSocket::SocketError) { localFailed(); });
            local->open(url);
        }
        if (m_localOpen) m_local->sendBinaryMessage(bytes);
        else m_localQueue << bytes;
    }

    void localFailed() {
        if (m_closed || !m_local) return;
        drop(m_local, this, QWebSocketProtocol::CloseCodeNormal);
        m_localQueue.clear();
        // A session that serves API requests outlives its screen traffic.
        if (!m_sawAPI) close();
    }

    RelayWorker* m_host;
    QString m_sid;
    ScreenCrypto m_crypto;
    int m_screenPort;
    QWebSocket* m_data = nullptr;
    QWebSocket* m_local = nullptr;
    bool m_localOpen = false;
    QList<QByteArray> m_localQueue;
    QTimer m_opening{this};
    qint64 m_unsent = 0;
    quint64 m_apiIn = 0;
    quint64 m_apiOut = 0;
    bool m_sawAPI = false;
    bool m_closed = false;
};

void RelayWorker::publish(std::optional<bool> connected, std::optional<QString> problem, std::optional<int> phones) {
    QPointer<RelayHost> host(m_host);
    QMetaObject::invokeMethod(
        m_host, [host, connected, problem, phones] { if (host) host->publish(connected, problem, phones); },
        Qt::QueuedConnection);
}

void RelayWorker::apply(bool enabled, const QString& token, int screenPort) {
    if (token.isEmpty()) enabled = false;
    if (enabled == m_enabled && token == m_token && screenPort == m_screenPort) return;
    m_enabled = enabled;
    m_token = token;
    m_screenPort = screenPort;
    ++m_generation;
    teardown();
    if (!enabled) {
        publish(false, QString(), 0);
        return;
    }
    publish(false, std::nullopt, 0);
    m_backoff = RelayHost::kFirstWait;
    connectNow(m_generation);
}

void RelayWorker::teardown() {
    if (m_pinger) m_pinger->stop();
    if (m_pongDeadline) m_pongDeadline->stop();
    if (m_openDeadline) m_openDeadline->stop();
    drop(m_ctl, this, QWebSocketProtocol::CloseCodeGoingAway);
    const QList<RelaySession*> sessions = m_sessions.values();
    m_sessions.clear();
    for (RelaySession* s : sessions) s->close();
}

void RelayWorker::connectAfter(quint64 generation, double seconds) {
    // May be called from any thread: the connection is always made here.
    QPointer<RelayWorker> self(this);
    auto fire = [self, generation] {
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [self, generation] { if (self) self->connectNow(generation); }, Qt::QueuedConnection);
    };
    if (m_scheduler) {
        m_scheduler(seconds, fire);
        return;
    }
    QTimer::singleShot(int(seconds * 1000), this, fire);
}

void RelayWorker::connectNow(quint64 generation) {
    if (generation != m_generation || !m_enabled) return;
    const std::optional<QUrl> url = RelayHost::address(QStringLiteral("/mac"), m_token);
    if (!url) return;
    if (!m_pinger) {
        m_pinger = new QTimer(this);
        m_pinger->setTimerType(Qt::PreciseTimer);
        connect(m_pinger, &QTimer::timeout, this, [this] { ping(); });
        m_pongDeadline = new QTimer(this);
        m_pongDeadline->setSingleShot(true);
        m_openDeadline = new QTimer(this);
        m_openDeadline->setSingleShot(true);
    }
    QWebSocket* ctl = makeSocket(this, RelayHost::kControlMessageLimit);
    m_ctl = ctl;
    m_pongDeadline->disconnect(this);
    m_openDeadline->disconnect(this);
    // Qt gives up on neither a silent relay nor a hanging handshake by itself.
    connect(m_pongDeadline, &QTimer::timeout, this, [this, generation] { lost(generation, kUnreachable); });
    connect(m_openDeadline, &QTimer::timeout, this, [this, generation] { lost(generation, kUnreachable); });
    connect(ctl, &QWebSocket::connected, this, [this] {
        m_openDeadline->stop();
        m_pinger->setInterval(m_limits.firstPing);
        m_pinger->start();
    });
    connect(ctl, &QWebSocket::pong, this, [this, generation](quint64, const QByteArray&) {
        if (generation != m_generation) return;
        m_pongDeadline->stop();
        m_backoff = RelayHost::kFirstWait;
        publish(true, QString(), std::nullopt);
    });
    connect(ctl, &QWebSocket::textMessageReceived, this, [this](const QString& text) { announced(text); });
    connect(ctl, &QWebSocket::disconnected, this, [this, ctl, generation] {
        if (m_ctl != ctl) return;
        QString problem = kUnreachable;
        if (ctl->closeCode() == QWebSocketProtocol::CloseCodePolicyViolated)
            problem = QStringLiteral("The relay refused this computer (") + ctl->closeReason() + QStringLiteral(").");
        lost(generation, problem);
    });
    connect(ctl, kSocketError, this, [this, ctl, generation](QAbstractSocket::SocketError) {
        // A closing handshake in progress reports through `disconnected` with its code.
        if (m_ctl != ctl || ctl->state() == QAbstractSocket::ClosingState) return;
        if (ctl->state() == QAbstractSocket::ConnectedState) return;
        lost(generation, kUnreachable);
    });
    m_openDeadline->start(m_limits.opening);
    ctl->open(*url);
}

void RelayWorker::ping() {
    if (!m_ctl) return;
    m_pinger->setInterval(m_limits.pingEvery);
    m_ctl->ping();
    if (!m_pongDeadline->isActive()) m_pongDeadline->start(m_limits.pongDeadline);
}

void RelayWorker::lost(quint64 generation, const QString& problem) {
    if (generation != m_generation || !m_ctl) return;
    m_pinger->stop();
    m_pongDeadline->stop();
    m_openDeadline->stop();
    drop(m_ctl, this, QWebSocketProtocol::CloseCodeGoingAway);
    publish(false, problem, std::nullopt);
    const double wait = m_backoff;
    m_backoff = std::min(m_backoff * 2, RelayHost::kLongestWait);
    connectAfter(generation, wait);
}

void RelayWorker::announced(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return;
    const QJsonValue sid = doc.object().value(QStringLiteral("sid"));
    if (!sid.isString() || !RelayHost::validSessionId(sid.toString())) return;
    if (m_sessions.size() >= RelayHost::kMaxSessions) return;
    open(sid.toString());
}

void RelayWorker::open(const QString& sid) {
    const std::optional<QUrl> url = RelayHost::address(QStringLiteral("/mac/") + sid, m_token);
    if (!url) return;
    if (RelaySession* old = m_sessions.take(sid)) old->close();
    auto* session = new RelaySession(this, sid, m_token, m_screenPort);
    m_sessions.insert(sid, session);
    publish(std::nullopt, std::nullopt, int(m_sessions.size()));
    session->start(*url);
}

void RelayWorker::ended(RelaySession* session) {
    auto it = m_sessions.find(session->sid());
    if (it != m_sessions.end() && it.value() == session) m_sessions.erase(it);
    session->deleteLater();
    publish(std::nullopt, std::nullopt, int(m_sessions.size()));
}

// ---- the main-thread side

namespace {
RelayHost* sharedRelayHost = nullptr;
}

RelayHost& RelayHost::shared() {
    if (!sharedRelayHost) {
        sharedRelayHost = new RelayHost();
        // Its thread must end before the process's exit handlers tear down
        // OpenSSL under it.
        qAddPostRoutine([] {
            delete sharedRelayHost;
            sharedRelayHost = nullptr;
        });
    }
    return *sharedRelayHost;
}

RelayHost::RelayHost() {
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("vorla.relay"));
    m_worker = new RelayWorker(this);
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

RelayHost::~RelayHost() {
    m_worker->pool().waitForDone();
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->teardown(); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void RelayHost::apply(bool enabled, const QString& token, int screenPort) {
    QMetaObject::invokeMethod(m_worker, [w = m_worker, enabled, token, screenPort] { w->apply(enabled, token, screenPort); },
                              Qt::QueuedConnection);
}

void RelayHost::setHandler(Handler handler) {
    QMutexLocker guard(&m_handlerLock);
    m_handler = std::move(handler);
}

RelayHost::Handler RelayHost::handler() const {
    QMutexLocker guard(&m_handlerLock);
    return m_handler;
}

void RelayHost::setScheduler(Scheduler scheduler) {
    QMetaObject::invokeMethod(m_worker, [w = m_worker, scheduler] { w->setScheduler(scheduler); },
                              Qt::BlockingQueuedConnection);
}

void RelayHost::setLimits(Limits limits) {
    QMetaObject::invokeMethod(m_worker, [w = m_worker, limits] { w->setLimits(limits); }, Qt::BlockingQueuedConnection);
}

void RelayHost::publish(std::optional<bool> connected, std::optional<QString> problem, std::optional<int> phones) {
    bool changedAny = false;
    if (connected && *connected != m_connected) m_connected = *connected, changedAny = true;
    if (problem && *problem != m_problem) m_problem = *problem, changedAny = true;
    if (phones && *phones != m_phones) m_phones = *phones, changedAny = true;
    if (changedAny) emit changed();
}

QString RelayHost::base() { return relayBase(); }

std::optional<QUrl> RelayHost::address(const QString& path, const QString& token) {
    if (token.isEmpty()) return std::nullopt;
    const Crypto::PairingIds ids = Crypto::pairingIds(token);
    const QUrl url(base() + path + QStringLiteral("?pair=") + ids.pair + QStringLiteral("&key=") + ids.key,
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("wss") && url.scheme() != QLatin1String("ws")) return std::nullopt;
    return url;
}

bool RelayHost::validSessionId(const QString& sid) {
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{16}\\z"));
    return pattern.match(sid).hasMatch();
}
