#pragma once
// One WebSocket of the relay client (the client side of RFC 6455): the
// control socket, a session's data socket and its loopback socket to the
// screen server. Written here rather than taken from Qt for three things
// Qt's client keeps to itself: the bytes of the reason in the peer's close
// frame (a refusal shows them, valid UTF-8 or not), the socket's descriptor
// (to bound what the kernel holds unsent, SendBacklog), and a pause of
// reading, so that a phone that reads slowly holds the screen server back
// instead of piling frames up here.
//
// Lives on the thread that opens it; every callback runs there, from the
// socket's signals. No callback runs after close() or after onClosed.

#include "remote/relay/WsFrameReader.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <optional>

class QAbstractSocket;
class QUrl;

class RelaySocket : public QObject {
public:
    // Messages (text or binary) larger than `messageLimit` bytes end the connection.
    explicit RelaySocket(qint64 messageLimit, QObject* parent = nullptr);
    ~RelaySocket() override;

    // Keeps the kernel's receive buffer at about `bytes` instead of letting it
    // grow with the traffic, so that a pause holds little back here. Call
    // before open().
    void setReceiveBuffer(int bytes) { m_receiveBuffer = bytes; }
    // Connects to a ws:// or wss:// address and opens the WebSocket; false,
    // with nothing started, for any other address or a second call.
    bool open(const QUrl& url);
    bool isOpen() const { return m_state == State::open; }
    void sendBinary(const QByteArray& payload);
    void ping();
    // Sends a close frame with `code` (when open) and ends the connection.
    void close(quint16 code);
    // While paused nothing more is read, and messages already read wait.
    void setPaused(bool paused);
    // Bytes written here that the kernel has not taken yet.
    qint64 bytesToWrite() const;

    struct Closed {
        std::optional<quint16> code;  // from the peer's close frame; none when there was none
        QByteArray reason;            // its reason, as sent
    };
    std::function<void()> onOpen;
    std::function<void(const QByteArray&)> onBinary;
    std::function<void(const QByteArray&)> onText;  // the bytes as received
    std::function<void()> onPong;
    std::function<void()> onWritten;  // the kernel took some of what was written
    // The connection ended (once), by the peer, an error or a broken rule.
    std::function<void(const Closed&)> onClosed;

    static constexpr quint16 normal = 1000, goingAway = 1001, protocolError = WsFrameReader::protocolError,
                             policyViolated = 1008, tooBig = WsFrameReader::tooBig;

private:
    enum class State { idle, connecting, handshake, open, closed };
    void connected();
    void readable();
    bool handshakeDone();
    void readFrames();
    void writeFrame(quint8 opcode, const QByteArray& payload);
    void fail(quint16 code);
    void finish(const Closed& how);

    QAbstractSocket* m_socket = nullptr;  // a QTcpSocket, or a QSslSocket for wss://
    bool m_tls = false;
    State m_state = State::idle;
    QByteArray m_request;
    QByteArray m_accept;     // the Sec-WebSocket-Accept the server must answer
    QByteArray m_in;         // the server's handshake answer so far
    WsFrameReader m_frames;  // everything after it
    bool m_paused = false;
    int m_receiveBuffer = 0;  // 0: the kernel's own sizing
};
