#include "remote/relay/RelaySocket.h"

#include "remote/screen/SendBacklog.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

namespace {

constexpr qint64 kReadChunk = 64 * 1024;  // what Qt reads ahead of us
constexpr qsizetype kLongestHead = 8192;  // of the server's handshake answer

QByteArray bigEndian16(quint16 v) {
    QByteArray b(2, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

}  // namespace

RelaySocket::RelaySocket(qint64 messageLimit, QObject* parent) : QObject(parent), m_frames(messageLimit) {}

RelaySocket::~RelaySocket() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool RelaySocket::open(const QUrl& url) {
    if (m_state != State::idle || url.host().isEmpty()) return false;
    m_tls = url.scheme() == QLatin1String("wss");
    if (!m_tls && url.scheme() != QLatin1String("ws")) return false;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1) host += ':' + QByteArray::number(url.port());

    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(nonce.data()),
                                         reinterpret_cast<quint32*>(nonce.data() + nonce.size()));
    const QByteArray key = nonce.toBase64();
    m_accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    m_request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                "\r\nSec-WebSocket-Version: 13\r\n\r\n";

    if (m_tls) {
        auto* ssl = new QSslSocket(this);
        connect(ssl, &QSslSocket::encrypted, this, [this] { connected(); });
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (onWritten) onWritten();
        });
        m_socket = ssl;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, [this] { connected(); });
    }
    connect(m_socket, &QAbstractSocket::bytesWritten, this, [this] {
        if (onWritten) onWritten();
    });
    connect(m_socket, &QAbstractSocket::readyRead, this, [this] { readable(); });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { finish({}); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] { finish({}); });
    // Qt stops reading from the kernel once this much waits unread, which is
    // how a pause reaches the peer.
    m_socket->setReadBufferSize(kReadChunk);
    m_state = State::connecting;
    const QString name = url.host();
    if (m_tls)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(name, quint16(url.port(443)));
    else
        m_socket->connectToHost(name, quint16(url.port(80)));
    return true;
}

void RelaySocket::connected() {
    if (m_state != State::connecting) return;
    SendBacklog::limit(m_socket->socketDescriptor());
    if (m_receiveBuffer > 0) m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, m_receiveBuffer);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_state = State::handshake;
    m_socket->write(m_request);
}

void RelaySocket::readable() {
    if (m_paused || !m_socket || (m_state != State::handshake && m_state != State::open)) return;
    if (m_state == State::handshake) {
        m_in += m_socket->readAll();
        if (!handshakeDone()) return;
    } else {
        m_frames.append(m_socket->readAll());
    }
    readFrames();
}

bool RelaySocket::handshakeDone() {
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_in.size() > kLongestHead) finish({});
        return false;
    }
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool ok = status.size() >= 2 && status[0].startsWith("HTTP/1.1") && status[1] == "101";
    bool upgrade = false, connection = false, accept = false;
    for (qsizetype i = 1; ok && i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "upgrade") {
            upgrade = value.toLower() == "websocket";
        } else if (name == "connection") {
            for (const QByteArray& token : value.toLower().split(','))
                connection = connection || token.trimmed() == "upgrade";
        } else if (name == "sec-websocket-accept") {
            accept = value == m_accept;
        } else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol") {
            ok = false;  // none was asked for
        }
    }
    if (!ok || !upgrade || !connection || !accept) {
        finish({});
        return false;
    }
    // What came after the answer is the first frames.
    m_frames.append(m_in.mid(end + 4));
    m_in.clear();
    m_state = State::open;
    if (onOpen) onOpen();
    return m_state == State::open;
}

void RelaySocket::readFrames() {
    // A callback may pause or close the socket: checked before each event.
    while (m_state == State::open && !m_paused) {
        const std::optional<WsFrameReader::Event> e = m_frames.next();
        if (!e) return;
        using Kind = WsFrameReader::Event::Kind;
        switch (e->kind) {
        case Kind::text:
            if (onText) onText(e->payload);
            break;
        case Kind::binary:
            if (onBinary) onBinary(e->payload);
            break;
        case Kind::ping: writeFrame(0xA, e->payload); break;
        case Kind::pong:
            if (onPong) onPong();
            break;
        case Kind::close:
            writeFrame(0x8, e->code ? bigEndian16(*e->code) : QByteArray());
            return finish({e->code, e->payload});
        case Kind::error: return fail(e->code.value_or(protocolError));
        }
    }
}

void RelaySocket::writeFrame(quint8 opcode, const QByteArray& payload) {
    if (m_state != State::open) return;
    m_socket->write(encodeClientFrame(opcode, payload, QRandomGenerator::global()->generate()));
}

void RelaySocket::sendBinary(const QByteArray& payload) { writeFrame(0x2, payload); }

void RelaySocket::ping() { writeFrame(0x9, {}); }

void RelaySocket::close(quint16 code) {
    if (m_state == State::idle || m_state == State::closed) return;
    writeFrame(0x8, bigEndian16(code));
    m_state = State::closed;
    m_socket->disconnect(this);
    m_socket->flush();
    m_socket->disconnectFromHost();
}

void RelaySocket::fail(quint16 code) {
    writeFrame(0x8, bigEndian16(code));
    finish({});
}

void RelaySocket::finish(const Closed& how) {
    if (m_state == State::closed) return;
    m_state = State::closed;
    m_socket->disconnect(this);
    m_socket->flush();
    m_socket->disconnectFromHost();
    if (onClosed) onClosed(how);
}

void RelaySocket::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    // Later, not from inside whatever callback lifted the pause.
    if (!paused)
        QMetaObject::invokeMethod(
            this, [this] { readable(); }, Qt::QueuedConnection);
}

qint64 RelaySocket::bytesToWrite() const {
    if (!m_socket) return 0;
    qint64 n = m_socket->bytesToWrite();
    if (m_tls) n += static_cast<QSslSocket*>(m_socket)->encryptedBytesToWrite();
    return n;
}
