#pragma once
// The relay: it lets a phone anywhere reach a computer that has no open port,
// by pairing the phone's WebSocket with one the computer opens to it. It
// never sees a pairing code or a plaintext byte: computers and phones name
// themselves by the pair and key identifiers derived from the code, and what
// passes between them is sealed end to end.
//
// Every socket lives on the thread that runs the server. The WebSocket
// framing is written here on plain TCP (or TLS) sockets so that a side can be
// left unread while its partner's unsent bytes are many: a slow phone holds
// the computer's screen server back instead of piling frames up here.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <optional>

class RelayConn;

class RelayServer : public QTcpServer {
    Q_OBJECT
public:
    struct Options {
        QString prefix = QStringLiteral("/vorla/relay");
        // X-Forwarded-For is read from peers on loopback (a proxy in front).
        bool trustProxy = false;
        int handshakeMs = 10000;  // from the connection to the end of its request head
        int phoneWaitMs = 20000;  // a phone waits this long for its computer's data socket
        int pingEveryMs = 25000;  // a socket that has not answered the last ping by the next is closed
        int closeWaitMs = 5000;   // after our close frame, the peer's close or the end
        int pendingPerAddress = 8;
        int openPerAddress = 64;
        int maxConnections = 4096;
        // Unsent bytes on one side past which the other is not read.
        qint64 unsentLimit = 64 * 1024;
        int receiveBuffer = 64 * 1024;  // what the kernel holds unread per connection (it doubles it)
        // The phone page's files by their path under the prefix: "/phone" for
        // the page, "/phone/NAME" for what it loads. None: 404.
        struct PageFile {
            QByteArray type, body;
        };
        std::function<std::optional<PageFile>(const QByteArray& path)> pageFile;
    };

    // Sizes of one message, all its frames together.
    static constexpr qint64 kPhoneMessageLimit = 1 << 20;    // phone -> computer
    static constexpr qint64 kMachineMessageLimit = 8 << 20;  // computer -> phone
    static constexpr qint64 kControlMessageLimit = 4096;     // the control socket carries pings only
    static constexpr int kSessionsPerPair = 4;

    // The close codes and reasons a phone is refused with.
    static constexpr quint16 kNotConnected = 4001, kNoFreeSlot = 4002, kNoAnswer = 4003, kTooMany = 4004;

    explicit RelayServer(Options options, QObject* parent = nullptr);
    ~RelayServer() override;

    // Listens as QTcpServer::listen does, with a receive buffer on every
    // connection small enough that a side left unread holds its sender back
    // within a frame or two, instead of letting the kernel take megabytes.
    bool serve(const QHostAddress& address, quint16 port);

    // TLS for every connection accepted from now on; an empty configuration
    // turns it off. The certificate and key are read by the caller.
    void setTls(const QSslConfiguration& tls) { m_tls = tls; }
    bool tls() const { return !m_tls.isNull(); }

    // What is open now, for the log and the tests: numbers only.
    struct Counts {
        int connections = 0, pending = 0, machines = 0, sessions = 0;
    };
    Counts counts() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class RelayConn;
    struct Pair {
        QByteArray key;
        RelayConn* control = nullptr;
        QList<QByteArray> sids;
        QTimer* forget = nullptr;  // runs while nothing holds the pair
    };
    struct Session {
        QByteArray pair;
        RelayConn* phone = nullptr;
        RelayConn* machine = nullptr;
        QTimer* wait = nullptr;  // the phone's wait for the computer
    };

    void headRead(RelayConn* c);
    void admitControl(RelayConn* c, const QByteArray& pair, const QByteArray& key);
    void admitMachineData(RelayConn* c, const QByteArray& sid, const QByteArray& pair, const QByteArray& key);
    void admitPhone(RelayConn* c, const QByteArray& pair, const QByteArray& key);
    // Ends what the connection took part in (once); `code` is what it was closed with, when known.
    void detach(RelayConn* c, std::optional<quint16> code, const QByteArray& reason);
    void finished(RelayConn* c);
    void endSession(const QByteArray& sid);
    void releasePair(const QByteArray& pair);
    void pingAll();
    QByteArray newSid() const;
    void evictPending(const QByteArray& address);

    Options m_o;
    QSslConfiguration m_tls;
    QList<RelayConn*> m_conns;           // every connection, oldest first
    QHash<QByteArray, int> m_pendingAt;  // by address: still reading the request head
    QHash<QByteArray, int> m_openAt;     // by address: past it
    QHash<QByteArray, Pair> m_pairs;
    QHash<QByteArray, Session> m_sessions;
    QTimer m_pinger;
    // How long a pair no computer or session holds keeps its key.
    int m_forgetMs = 10 * 60 * 1000;
};
