#include "remote/relay/RelayHost.h"

#include "platform/Crypto.h"
#include "platform/Log.h"
#include "platform/OutsideAddresses.h"
#include "remote/relay/RelayApi.h"
#include "remote/relay/RelaySocket.h"
#include "remote/relay/ReplayGuard.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace {
const QString kUnreachable = QStringLiteral("Could not reach the relay.");
constexpr int kLoopbackBuffer = 64 * 1024;

// Ends a socket whose callbacks must no longer reach us.
void drop(RelaySocket*& socket, quint16 code) {
    if (!socket) return;
    socket->close(code);
    socket->deleteLater();
    socket = nullptr;
}
}  // namespace

// Everything below runs on the relay thread.
class RelaySession;

class RelayWorker : public QObject {
public:
    explicit RelayWorker(RelayHost* host) : m_host(host) {}

    void apply(bool enabled, const QString& token, int screenPort, const QString& base);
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
    void announced(const QByteArray& text);
    void open(const QString& sid);
    void ping();
    void publish(std::optional<bool> connected, std::optional<QString> problem, std::optional<int> phones);

    RelayHost* m_host;
    QThreadPool m_pool;
    RelayHost::Scheduler m_scheduler;
    RelayHost::Limits m_limits;
    QString m_token;
    QString m_base;
    int m_screenPort = 0;
    bool m_enabled = false;
    quint64 m_generation = 0;
    double m_backoff = RelayHost::kFirstWait;
    RelaySocket* m_ctl = nullptr;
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
        m_data = new RelaySocket(RelayHost::kDataMessageLimit, this);
        m_data->onBinary = [this](const QByteArray& bytes) { route(bytes); };
        m_data->onOpen = [this] { m_opening.stop(); };
        m_data->onWritten = [this] { dataWritten(); };
        m_data->onClosed = [this](const RelaySocket::Closed&) { close(); };
        m_opening.setSingleShot(true);
        connect(&m_opening, &QTimer::timeout, this, [this] { close(); });
        m_opening.start(m_host->limits().opening);
        m_data->open(url);
    }

    void close() {
        if (m_closed) return;
        m_closed = true;
        m_opening.stop();
        drop(m_data, RelaySocket::normal);
        drop(m_local, RelaySocket::normal);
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
        const RelayHost::Handler handler = m_host->handler();
        if (!handler) return;
        QPointer<RelaySession> self(this);
        RelayWorker* host = m_host;
        m_host->pool().start([self, host, handler, payload] {
            const std::optional<QByteArray> answer = RelayApi::answer(payload, handler);
            if (!answer) return;  // not a request that gets an answer
            QMetaObject::invokeMethod(
                host,
                [self, a = *answer] {
                    if (self) self->reply(a);
                },
                Qt::QueuedConnection);
        });
    }

    void reply(const QByteArray& answer) {
        if (m_closed) return;
        ++m_apiOut;
        const QByteArray box = m_crypto.seal(ScreenCrypto::Kind::apiResponse, m_apiOut, answer);
        if (!box.isEmpty()) sendData(box);
    }

    void sendData(const QByteArray& bytes) {
        if (!m_data) return;
        // Nothing the screen sends can pile up here (see dataWritten); this
        // is the last guard against a phone that never reads.
        if (m_data->bytesToWrite() + bytes.size() > RelayHost::kUnsentLimit) {
            qCDebug(lcRemote) << "relay session" << m_sid << "too slow; closing";
            close();
            return;
        }
        m_data->sendBinary(bytes);
        // Until the kernel has taken this, the screen's next message stays
        // on the loopback socket, where the screen server's frame gate sees it.
        if (m_local && m_data->bytesToWrite() > 0) m_local->setPaused(true);
    }

    void dataWritten() {
        if (m_local && m_data && m_data->bytesToWrite() == 0) m_local->setPaused(false);
    }

    void forwardLocal(const QByteArray& bytes) {
        if (!m_local) {
            if (m_screenPort <= 0 || m_screenPort > 65535) {
                close();
                return;
            }
            const QUrl url(QStringLiteral("ws://127.0.0.1:") + QString::number(m_screenPort));
            m_local = new RelaySocket(RelayHost::kDataMessageLimit, this);
            // While the phone's socket is busy nothing is read here, and what
            // the screen server sends meanwhile must wait on its side, where
            // its frame gate sees it, not in a large buffer here.
            m_local->setReceiveBuffer(kLoopbackBuffer);
            m_local->onOpen = [this] {
                for (const QByteArray& b : std::exchange(m_localQueue, {})) m_local->sendBinary(b);
            };
            m_local->onBinary = [this](const QByteArray& b) { sendData(b); };
            m_local->onClosed = [this](const RelaySocket::Closed&) { localFailed(); };
            if (!m_local->open(url)) {
                drop(m_local, RelaySocket::normal);
                close();
                return;
            }
            if (m_data && m_data->bytesToWrite() > 0) m_local->setPaused(true);
        }
        if (m_local->isOpen())
            m_local->sendBinary(bytes);
        else
            m_localQueue << bytes;
    }

    void localFailed() {
        if (m_closed || !m_local) return;
        drop(m_local, RelaySocket::normal);
        m_localQueue.clear();
        // A session that serves API requests outlives its screen traffic.
        if (!m_sawAPI) close();
    }

    RelayWorker* m_host;
    QString m_sid;
    ScreenCrypto m_crypto;
    int m_screenPort;
    RelaySocket* m_data = nullptr;
    RelaySocket* m_local = nullptr;
    QList<QByteArray> m_localQueue;
    QTimer m_opening{this};
    quint64 m_apiIn = 0;
    quint64 m_apiOut = 0;
    bool m_sawAPI = false;
    bool m_closed = false;
};

void RelayWorker::publish(std::optional<bool> connected, std::optional<QString> problem, std::optional<int> phones) {
    QPointer<RelayHost> host(m_host);
    QMetaObject::invokeMethod(
        m_host,
        [host, connected, problem, phones] {
            if (host) host->publish(connected, problem, phones);
        },
        Qt::QueuedConnection);
}

void RelayWorker::apply(bool enabled, const QString& token, int screenPort, const QString& base) {
    if (token.isEmpty() || base.isEmpty()) enabled = false;
    // Another relay is another connection: the old one's sessions end with it.
    if (enabled == m_enabled && token == m_token && screenPort == m_screenPort && base == m_base) return;
    m_enabled = enabled;
    m_token = token;
    m_base = base;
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
    drop(m_ctl, RelaySocket::goingAway);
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
                self.data(),
                [self, generation] {
                    if (self) self->connectNow(generation);
                },
                Qt::QueuedConnection);
    };
    if (m_scheduler) {
        m_scheduler(seconds, fire);
        return;
    }
    QTimer::singleShot(int(seconds * 1000), this, fire);
}

void RelayWorker::connectNow(quint64 generation) {
    if (generation != m_generation || !m_enabled) return;
    const std::optional<QUrl> url = RelayHost::address(m_base, QStringLiteral("/mac"), m_token);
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
    auto* ctl = new RelaySocket(RelayHost::kControlMessageLimit, this);
    m_ctl = ctl;
    m_pongDeadline->disconnect(this);
    m_openDeadline->disconnect(this);
    // A silent relay and a hanging handshake are given up on here.
    connect(m_pongDeadline, &QTimer::timeout, this, [this, generation] { lost(generation, kUnreachable); });
    connect(m_openDeadline, &QTimer::timeout, this, [this, generation] { lost(generation, kUnreachable); });
    ctl->onOpen = [this] {
        m_openDeadline->stop();
        m_pinger->setInterval(m_limits.firstPing);
        m_pinger->start();
    };
    ctl->onPong = [this, generation] {
        if (generation != m_generation) return;
        m_pongDeadline->stop();
        m_backoff = RelayHost::kFirstWait;
        publish(true, QString(), std::nullopt);
    };
    ctl->onText = [this](const QByteArray& text) { announced(text); };
    ctl->onClosed = [this, ctl, generation](const RelaySocket::Closed& how) {
        if (m_ctl == ctl) lost(generation, RelayHost::lossText(how.code, how.reason));
    };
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
    drop(m_ctl, RelaySocket::goingAway);
    publish(false, problem, std::nullopt);
    const double wait = m_backoff;
    m_backoff = std::min(m_backoff * 2, RelayHost::kLongestWait);
    connectAfter(generation, wait);
}

void RelayWorker::announced(const QByteArray& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject()) return;
    const QJsonValue sid = doc.object().value(QStringLiteral("sid"));
    if (!sid.isString() || !RelayHost::validSessionId(sid.toString())) return;
    if (m_sessions.size() >= RelayHost::kMaxSessions) return;
    open(sid.toString());
}

void RelayWorker::open(const QString& sid) {
    const std::optional<QUrl> url = RelayHost::address(m_base, QStringLiteral("/mac/") + sid, m_token);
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

RelayHost::RelayHost() {
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("vorla.relay"));
    m_worker = new RelayWorker(this);
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

RelayHost::~RelayHost() {
    m_worker->pool().waitForDone();
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->teardown(); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void RelayHost::apply(bool enabled, const QString& token, int screenPort, const QString& base) {
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, enabled, token, screenPort, base] { w->apply(enabled, token, screenPort, base); },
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
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, scheduler] { w->setScheduler(scheduler); }, Qt::BlockingQueuedConnection);
}

void RelayHost::setLimits(Limits limits) {
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, limits] { w->setLimits(limits); }, Qt::BlockingQueuedConnection);
}

void RelayHost::publish(std::optional<bool> connected, std::optional<QString> problem, std::optional<int> phones) {
    bool changedAny = false;
    if (connected && *connected != m_connected) m_connected = *connected, changedAny = true;
    if (problem && *problem != m_problem) m_problem = *problem, changedAny = true;
    if (phones && *phones != m_phones) m_phones = *phones, changedAny = true;
    if (changedAny) emit changed();
}

QString RelayHost::base(const QString& relayURL) {
    const QString fromEnvironment = relayBase();
    return fromEnvironment.isEmpty() ? relayURL.trimmed() : fromEnvironment;
}

QString RelayHost::addressProblem(const QString& base) {
    if (base.isEmpty()) return QStringLiteral("Enter the relay's address.");
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid()) return QStringLiteral("This is not an address.");
    if (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss"))
        return QStringLiteral("The relay's address begins with ws:// or wss://.");
    if (url.host().isEmpty()) return QStringLiteral("The relay's address needs a host name.");
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QStringLiteral("The relay's address has no user name, query or fragment.");
    return {};
}

QString RelayHost::phonePageLink(const QString& base, const QString& token) {
    if (!addressProblem(base).isEmpty() || token.isEmpty()) return {};
    QUrl url(base);
    url.setScheme(url.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QStringLiteral("/phone"));
    url.setFragment(token);
    return url.toString(QUrl::FullyEncoded);
}

QString RelayHost::lossText(std::optional<quint16> closeCode, const QByteArray& reason) {
    if (closeCode != RelaySocket::policyViolated) return kUnreachable;
    auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(reason);
    if (decode.hasError()) text = QStringLiteral("refused");
    return QStringLiteral("The relay refused this computer (") + text + QStringLiteral(").");
}

std::optional<QUrl> RelayHost::address(const QString& path, const QString& token) {
    return address(base(), path, token);
}

std::optional<QUrl> RelayHost::address(const QString& base, const QString& path, const QString& token) {
    if (token.isEmpty() || base.isEmpty()) return std::nullopt;
    const Crypto::PairingIds ids = Crypto::pairingIds(token);
    QString trimmed = base;
    while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    const QUrl url(trimmed + path + QStringLiteral("?pair=") + ids.pair + QStringLiteral("&key=") + ids.key,
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("wss") && url.scheme() != QLatin1String("ws")) return std::nullopt;
    return url;
}

bool RelayHost::validSessionId(const QString& sid) {
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{16}\\z"));
    return pattern.match(sid).hasMatch();
}
