#pragma once
// The relay client: reach this machine from any network through the relay
// service, without opening anything on the user's router.
//
// One outgoing control WebSocket, addressed by the two pairing identifiers,
// hears the relay announce phone sessions; each session gets its own data
// WebSocket. API requests arriving sealed on a data socket are answered here
// through the request handler; everything else passes byte for byte to the
// local screen server over a loopback WebSocket, and back. The relay only ever
// sees sealed boxes.
//
// The sockets live on the relay's own thread. `apply`, `setHandler` and the
// status below belong to the main thread; the status changes only there,
// announced by `changed()`.

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QThread;
class QUrl;
class RelayWorker;

class RelayHost : public QObject {
    Q_OBJECT
public:
    // (method, path, query) -> (status, content type, body); the content type is not sent.
    using Handler = std::function<std::tuple<int, QString, QString>(const QString& method, const QString& path,
                                                                    const QMap<QString, QString>& query)>;
    // Runs `fire` after `seconds` on the relay thread (tests record the waits instead).
    using Scheduler = std::function<void(double seconds, std::function<void()> fire)>;

    // The remote service owns the application's one; tests make their own.
    RelayHost();
    ~RelayHost() override;

    // Enabled = remote control allowed and the relay setting on; `base` is the
    // relay's address, as base() makes it. Returns at once; an apply that
    // changes nothing keeps the connection as it is. An empty pairing code or
    // address counts as disabled.
    void apply(bool enabled, const QString& token, int screenPort, const QString& base);

    // Installed from the main thread, called on a worker thread for every API
    // request: both sides hold the lock while they touch it.
    void setHandler(Handler handler);
    Handler handler() const;

    // Reconnection waits go through `scheduler` (relay thread); null: real timers.
    void setScheduler(Scheduler scheduler);

    // The time limits of the control socket, in milliseconds (tests shorten them).
    struct Limits {
        int firstPing = 500;  // after the socket opened
        int pingEvery = 25000;
        int pongDeadline = 10000;  // a ping without a pong by then loses the relay
        int opening = 20000;       // an opening handshake not done by then does too
    };
    void setLimits(Limits limits);

    // The status shown on the Remote page.
    bool connected() const { return m_connected; }
    // Why the control socket was lost; empty when there is nothing to say.
    QString problem() const { return m_problem; }
    int phones() const { return m_phones; }

    // The problem shown when the control socket ends: a refusal (close code
    // 1008) with the relay's reason, else that the relay could not be reached.
    static QString lossText(std::optional<quint16> closeCode, const QByteArray& reason);

    // The relay's address: "VORLA_RELAY_BASE" when set, else the "relayURL"
    // setting given. Empty: no relay (there is no built-in one).
    static QString base(const QString& relayURL = QString());
    // Why `base` cannot be a relay's address; empty when it can.
    static QString addressProblem(const QString& base);
    // The phone page's address through the relay at `base`, the code in its
    // fragment (which no server sees); empty when `base` is not an address.
    static QString phonePageLink(const QString& base, const QString& token);
    // base + path + "?pair=…&key=…" for the code; none when it is not an address.
    static std::optional<QUrl> address(const QString& base, const QString& path, const QString& token);
    static std::optional<QUrl> address(const QString& path, const QString& token);
    // A session identifier that may go into a URL path.
    static bool validSessionId(const QString& sid);

    static constexpr int kMaxSessions = 4;
    static constexpr qint64 kControlMessageLimit = 1 << 20;
    static constexpr qint64 kDataMessageLimit = 8 << 20;
    // Unsent bytes on one data socket past which its phone is too slow to
    // keep; the screen's traffic is held back long before.
    static constexpr qint64 kUnsentLimit = 4 << 20;
    static constexpr double kFirstWait = 2;
    static constexpr double kLongestWait = 60;

signals:
    void changed();

private:
    friend class RelayWorker;
    // From the relay thread, queued here.
    void publish(std::optional<bool> connected, std::optional<QString> problem, std::optional<int> phones);

    mutable QMutex m_handlerLock;
    Handler m_handler;

    QThread* m_thread = nullptr;
    RelayWorker* m_worker = nullptr;

    bool m_connected = false;
    QString m_problem;
    int m_phones = 0;
};
