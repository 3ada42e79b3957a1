#include "relayserver/RelayServer.h"

#include "relayserver/RelayWire.h"

#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 kReadChunk = 64 * 1024;  // what Qt reads ahead of a side we may stop reading
constexpr int kKernelUnsent = 16 * 1024;  // what the kernel may hold unsent on one socket

bool hexOf(const QByteArray& s, qsizetype length) {
    if (s.size() != length) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Keys compared in time that does not depend on where they differ.
bool sameKey(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

QByteArray httpAnswer(const QByteArray& status, const QByteArray& type, const QByteArray& body,
                      const QByteArray& extra = {}, bool withBody = true) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n" + extra + "Connection: close\r\n\r\n" +
           (withBody ? body : QByteArray());
}

}  // namespace

class RelayConn : public QObject {
public:
    enum class Role { none, page, control, machine, phone };

    RelayConn(RelayServer* server, QAbstractSocket* socket, bool tls)
        : QObject(server), srv(server), sock(socket), ssl(tls) {
        sock->setParent(this);
        tcpAddress = sock->peerAddress().toString().toLatin1();
        address = tcpAddress;
        sock->setReadBufferSize(kReadChunk);
        const int lowWater = kKernelUnsent;
        setsockopt(int(sock->socketDescriptor()), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(sock, &QAbstractSocket::readyRead, this, [this] { readable(); });
        connect(sock, &QAbstractSocket::disconnected, this, [this] { finish(); });
        connect(sock, &QAbstractSocket::errorOccurred, this, [this] { finish(); });
        connect(sock, &QAbstractSocket::bytesWritten, this, [this] { written(); });
        if (ssl)
            connect(static_cast<QSslSocket*>(sock), &QSslSocket::encryptedBytesWritten, this, [this] { written(); });
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [this] { finish(); });
        deadline.start(srv->m_o.handshakeMs);
    }

    bool isOpen() const { return opened && !closing && !done; }

    qint64 unsent() const {
        qint64 n = sock->bytesToWrite();
        if (ssl) n += static_cast<QSslSocket*>(sock)->encryptedBytesToWrite();
        return n;
    }

    void send(quint8 opcode, bool fin, const QByteArray& payload) {
        if (isOpen()) sock->write(RelayWire::serverFrame(opcode, fin, payload));
    }

    // Sends a close frame (when the WebSocket is open) and ends the connection
    // once the peer answers or the wait runs out.
    void closeWith(quint16 code, const QByteArray& reason) {
        if (closing || done) return;
        if (opened) sock->write(RelayWire::serverFrame(0x8, true, RelayWire::closePayload(code, reason)));
        closing = true;
        srv->detach(this, code, reason);
        deadline.start(srv->m_o.closeWaitMs);
        sock->disconnectFromHost();
    }

    // An HTTP answer, and the end of the connection once it is written.
    void answer(const QByteArray& bytes) {
        sock->write(bytes);
        closing = true;
        deadline.start(srv->m_o.closeWaitMs);
        sock->disconnectFromHost();
    }

    void finish() {
        if (done) return;
        done = true;
        deadline.stop();
        sock->disconnect(this);
        srv->detach(this, std::nullopt, {});
        srv->finished(this);
        sock->abort();
        deleteLater();
    }

    void setPaused(bool on) {
        if (paused == on) return;
        paused = on;
        awaitingPong = false;  // a side we do not read cannot be heard answering
        if (!on) resume();
    }

    // Reads again, later: not from inside the callback that allowed it.
    void resume() {
        QMetaObject::invokeMethod(
            this, [this] { readable(); }, Qt::QueuedConnection);
    }

    bool reading() const { return !paused && !(role == Role::phone && !partner); }

    void readable() {
        if (done) return;
        if (closing) {
            sock->readAll();  // the peer's last words
            return;
        }
        if (!opened) {
            head += sock->readAll();
            qsizetype length = 0;
            switch (RelayWire::parseHead(head, request, length)) {
            case RelayWire::Parse::more: return;
            case RelayWire::Parse::bad:
                answer(httpAnswer("400 Bad Request", "text/plain; charset=utf-8", "Bad request.\n"));
                return;
            case RelayWire::Parse::done: break;
            }
            frames.append(head.mid(length));
            head.clear();
            srv->headRead(this);
            if (!isOpen()) return;
        } else if (reading()) {
            frames.append(sock->readAll());
        }
        readFrames();
    }

    void readFrames() {
        using Kind = RelayWire::ClientFrames::Frame::Kind;
        while (isOpen() && reading()) {
            std::optional<RelayWire::ClientFrames::Frame> f = frames.next();
            if (!f) return;
            switch (f->kind) {
            case Kind::data:
                // Binary messages pass frame by frame; text has no reader on the other side.
                if (f->message == 0x2 && partner && (role == Role::phone || role == Role::machine)) {
                    partner->send(f->opcode, f->fin, f->payload);
                    if (partner->unsent() > srv->m_o.unsentLimit) setPaused(true);
                }
                break;
            case Kind::ping: send(0xA, true, f->payload); break;
            case Kind::pong: awaitingPong = false; break;
            case Kind::close:
                // Answered with the same code; the partner is told the same.
                closeWith(f->code.value_or(1000), f->payload);
                return;
            case Kind::error:
                closeWith(*f->code, *f->code == RelayWire::ClientFrames::tooBig ? QByteArray("Message too big.")
                                                                                : QByteArray("Protocol error."));
                return;
            }
        }
    }

    void written() {
        if (done) return;
        // Our side has drained: the side that feeds it may go on.
        if (partner && partner->paused && unsent() <= srv->m_o.unsentLimit) partner->setPaused(false);
    }

    void upgrade() {
        sock->write(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            RelayWire::acceptFor(request.key) + "\r\n\r\n");
        opened = true;
    }

    RelayServer* srv;
    QAbstractSocket* sock;
    bool ssl;
    QByteArray tcpAddress;  // the peer, counted while the head is read
    QByteArray address;     // the client as far as we know, counted once admitted
    bool pending = true;
    bool countedOpen = false;
    bool opened = false;
    bool closing = false;
    bool done = false;
    bool detached = false;
    bool paused = false;
    bool awaitingPong = false;
    Role role = Role::none;
    QByteArray pair, sid;
    QByteArray head;
    RelayWire::RequestHead request;
    RelayWire::ClientFrames frames;
    RelayConn* partner = nullptr;
    QTimer deadline{this};
};

RelayServer::RelayServer(Options options, QObject* parent) : QTcpServer(parent), m_o(std::move(options)) {
    while (m_o.prefix.endsWith('/')) m_o.prefix.chop(1);
    m_pinger.setTimerType(Qt::CoarseTimer);
    connect(&m_pinger, &QTimer::timeout, this, [this] { pingAll(); });
    m_pinger.start(m_o.pingEveryMs);
}

RelayServer::~RelayServer() {
    close();
    const QList<RelayConn*> all = m_conns;
    for (RelayConn* c : all) {
        c->sock->disconnect(c);
        c->done = true;
    }
    m_conns.clear();
}

bool RelayServer::serve(const QHostAddress& address, quint16 port) {
    if (!listen(address, port)) return false;
    // Accepted sockets take it from here, before their window is agreed on.
    const int bytes = m_o.receiveBuffer;
    if (bytes > 0) setsockopt(int(socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return true;
}

RelayServer::Counts RelayServer::counts() const {
    Counts n;
    n.connections = int(m_conns.size());
    for (RelayConn* c : m_conns) n.pending += c->pending ? 1 : 0;
    for (const Pair& p : m_pairs) n.machines += p.control ? 1 : 0;
    n.sessions = int(m_sessions.size());
    return n;
}

void RelayServer::incomingConnection(qintptr descriptor) {
    if (m_conns.size() >= m_o.maxConnections) {
        evictPending({});
        if (m_conns.size() >= m_o.maxConnections) {
            ::close(int(descriptor));
            return;
        }
    }
    const bool tls = !m_tls.isNull();
    QAbstractSocket* socket = nullptr;
    if (tls) {
        auto* s = new QSslSocket;
        s->setSslConfiguration(m_tls);
        if (!s->setSocketDescriptor(descriptor)) {
            delete s;
            ::close(int(descriptor));
            return;
        }
        socket = s;
    } else {
        auto* s = new QTcpSocket;
        if (!s->setSocketDescriptor(descriptor)) {
            delete s;
            ::close(int(descriptor));
            return;
        }
        socket = s;
    }
    auto* c = new RelayConn(this, socket, tls);
    // The oldest connection of an address that has not sent its request yet
    // gives way to a new one, so that idle sockets cannot keep anyone out. A
    // proxy in front speaks for everybody and is held to the total alone.
    const bool proxy = m_o.trustProxy && socket->peerAddress().isLoopback();
    if (!proxy && m_pendingAt.value(c->tcpAddress) >= m_o.pendingPerAddress) evictPending(c->tcpAddress);
    m_conns << c;
    ++m_pendingAt[c->tcpAddress];
    if (tls) static_cast<QSslSocket*>(socket)->startServerEncryption();
}

void RelayServer::evictPending(const QByteArray& address) {
    for (RelayConn* c : m_conns)
        if (c->pending && !c->done && (address.isEmpty() || c->tcpAddress == address)) {
            c->finish();
            return;
        }
}

void RelayServer::headRead(RelayConn* c) {
    c->pending = false;
    c->deadline.stop();
    if (--m_pendingAt[c->tcpAddress] <= 0) m_pendingAt.remove(c->tcpAddress);
    const RelayWire::RequestHead& r = c->request;
    if (m_o.trustProxy && c->sock->peerAddress().isLoopback()) {
        const QHostAddress forwarded(QString::fromLatin1(RelayWire::lastForwarded(r.forwardedFor)));
        if (!forwarded.isNull()) c->address = forwarded.toString().toLatin1();
    }
    const QByteArray prefix = m_o.prefix.toUtf8();
    const QByteArray phonePath = prefix + "/phone", macPath = prefix + "/mac";
    const bool pageFile = r.path.startsWith(phonePath + '/');
    const bool ours = r.path == phonePath || pageFile || r.path == macPath || r.path.startsWith(macPath + '/');
    if (!ours) {
        c->answer(httpAnswer("404 Not Found", "text/plain; charset=utf-8", "Not found.\n"));
        return;
    }
    const std::optional<Options::PageFile> file =
        (r.path == phonePath || pageFile) && !r.websocket && !r.brokenUpgrade && m_o.pageFile
            ? m_o.pageFile(r.path.mid(prefix.size()))
            : std::nullopt;
    if (!r.websocket) {
        if (file && (r.method == "GET" || r.method == "HEAD")) {
            c->role = RelayConn::Role::page;
            // The page talks to this relay alone, in no one's frame, and tells
            // no other site where it was.
            c->answer(httpAnswer("200 OK", file->type, file->body,
                                 "Content-Security-Policy: connect-src 'self'; frame-ancestors 'none'; base-uri "
                                 "'none'\r\nReferrer-Policy: no-referrer\r\n",
                                 r.method == "GET"));
        } else if (r.brokenUpgrade) {
            c->answer(httpAnswer("400 Bad Request", "text/plain; charset=utf-8", "Bad WebSocket request.\n"));
        } else {
            c->answer(httpAnswer("404 Not Found", "text/plain; charset=utf-8", "Not found.\n"));
        }
        return;
    }
    if (pageFile) {
        c->answer(httpAnswer("404 Not Found", "text/plain; charset=utf-8", "Not found.\n"));
        return;
    }
    c->upgrade();
    // Refusals come after the upgrade, where a close frame can say why.
    const bool phone = r.path == phonePath;
    const std::optional<QByteArray> pair = RelayWire::queryValue(r.query, "pair");
    const std::optional<QByteArray> key = RelayWire::queryValue(r.query, "key");
    const bool wellFormed = pair && key && hexOf(*pair, 32) && hexOf(*key, 64);
    if (m_openAt.value(c->address) >= m_o.openPerAddress) {
        if (phone)
            c->closeWith(kTooMany, "Too many connections from your address.");
        else
            c->closeWith(1008, "too many connections from this address");
        return;
    }
    c->countedOpen = true;
    ++m_openAt[c->address];
    if (phone) {
        if (!wellFormed) return c->closeWith(kNotConnected, "This computer is not connected to the relay.");
        admitPhone(c, *pair, *key);
    } else if (!wellFormed) {
        c->closeWith(1008, "malformed pairing identifiers");
    } else if (r.path == macPath) {
        admitControl(c, *pair, *key);
    } else {
        admitMachineData(c, r.path.mid(macPath.size() + 1), *pair, *key);
    }
}

void RelayServer::admitControl(RelayConn* c, const QByteArray& pair, const QByteArray& key) {
    auto it = m_pairs.find(pair);
    if (it != m_pairs.end() && !sameKey(it->key, key)) return c->closeWith(1008, "another computer holds this code");
    if (it == m_pairs.end()) it = m_pairs.insert(pair, Pair{key, nullptr, {}, nullptr});
    if (it->forget) it->forget->stop();
    c->role = RelayConn::Role::control;
    c->pair = pair;
    if (RelayConn* old = std::exchange(it->control, c))
        old->closeWith(1008, "another connection with this code took over");
    c->frames.setLimit(kControlMessageLimit);
    c->readFrames();
}

void RelayServer::admitMachineData(RelayConn* c, const QByteArray& sid, const QByteArray& pair, const QByteArray& key) {
    auto s = m_sessions.find(sid);
    const auto p = m_pairs.constFind(pair);
    if (s == m_sessions.end() || s->pair != pair || p == m_pairs.cend() || !sameKey(p->key, key) || s->machine ||
        !s->phone)
        return c->closeWith(1008, "unknown session");
    c->role = RelayConn::Role::machine;
    c->pair = pair;
    c->sid = sid;
    c->frames.setLimit(kMachineMessageLimit);
    s->machine = c;
    s->wait->stop();
    RelayConn* phone = s->phone;
    c->partner = phone;
    phone->partner = c;
    phone->send(0x1, true, R"({"t":"paired"})");
    phone->resume();
    c->readFrames();
}

void RelayServer::admitPhone(RelayConn* c, const QByteArray& pair, const QByteArray& key) {
    const auto p = m_pairs.find(pair);
    // A wrong key is told what no computer at all is told.
    if (p == m_pairs.end() || !sameKey(p->key, key) || !p->control || !p->control->isOpen())
        return c->closeWith(kNotConnected, "This computer is not connected to the relay.");
    if (p->sids.size() >= kSessionsPerPair)
        return c->closeWith(kNoFreeSlot, "Four phones are using this computer already.");
    const QByteArray sid = newSid();
    c->role = RelayConn::Role::phone;
    c->pair = pair;
    c->sid = sid;
    c->frames.setLimit(kPhoneMessageLimit);
    Session s{pair, c, nullptr, new QTimer(c)};
    s.wait->setSingleShot(true);
    connect(s.wait, &QTimer::timeout, c, [c] { c->closeWith(kNoAnswer, "The computer did not answer."); });
    s.wait->start(m_o.phoneWaitMs);
    m_sessions.insert(sid, s);
    p->sids << sid;
    p->control->send(0x1, true, R"({"sid":")" + sid + R"("})");
}

QByteArray RelayServer::newSid() const {
    for (;;) {
        QByteArray raw(12, Qt::Uninitialized);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                             reinterpret_cast<quint32*>(raw.data() + raw.size()));
        const QByteArray sid = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (!m_sessions.contains(sid)) return sid;
    }
}

void RelayServer::detach(RelayConn* c, std::optional<quint16> code, const QByteArray& reason) {
    if (c->detached) return;
    c->detached = true;
    // A socket on its way out no longer counts against its address.
    if (std::exchange(c->countedOpen, false) && --m_openAt[c->address] <= 0) m_openAt.remove(c->address);
    switch (c->role) {
    case RelayConn::Role::control: {
        const auto p = m_pairs.find(c->pair);
        if (p != m_pairs.end() && p->control == c) {
            p->control = nullptr;
            releasePair(c->pair);
        }
        break;
    }
    case RelayConn::Role::phone:
    case RelayConn::Role::machine: {
        // Either side ending ends the other, with what it was told when that can be passed on.
        if (RelayConn* other = std::exchange(c->partner, nullptr)) {
            other->partner = nullptr;
            if (code && RelayWire::sendableCloseCode(*code))
                other->closeWith(*code, reason);
            else
                other->closeWith(
                    1001, c->role == RelayConn::Role::phone ? "The phone went away." : "The computer went away.");
        }
        endSession(c->sid);
        break;
    }
    default: break;
    }
}

void RelayServer::finished(RelayConn* c) {
    m_conns.removeOne(c);
    if (c->pending && --m_pendingAt[c->tcpAddress] <= 0) m_pendingAt.remove(c->tcpAddress);
}

void RelayServer::endSession(const QByteArray& sid) {
    const auto s = m_sessions.find(sid);
    if (s == m_sessions.end()) return;
    const QByteArray pair = s->pair;
    m_sessions.erase(s);
    const auto p = m_pairs.find(pair);
    if (p == m_pairs.end()) return;
    p->sids.removeOne(sid);
    releasePair(pair);
}

void RelayServer::releasePair(const QByteArray& pair) {
    const auto p = m_pairs.find(pair);
    if (p == m_pairs.end() || p->control || !p->sids.isEmpty()) return;
    // Kept a while for the computer that will be back in a minute: someone who
    // knows the pair identifier alone cannot claim it meanwhile.
    if (!p->forget) {
        p->forget = new QTimer(this);
        p->forget->setSingleShot(true);
        connect(p->forget, &QTimer::timeout, this, [this, pair] {
            const auto q = m_pairs.find(pair);
            if (q == m_pairs.end() || q->control || !q->sids.isEmpty()) return;
            q->forget->deleteLater();
            m_pairs.erase(q);
        });
    }
    p->forget->start(m_forgetMs);
}

void RelayServer::pingAll() {
    const QList<RelayConn*> all = m_conns;
    for (RelayConn* c : all) {
        if (!c->isOpen() || !c->reading()) continue;
        if (c->awaitingPong) {
            c->closeWith(1001, "No answer to the relay's ping.");
            continue;
        }
        c->awaitingPong = true;
        c->send(0x9, true, {});
    }
}
