#pragma once
// What the relay reads off the wire, as pure functions over bytes so that
// tests and the fuzzer can feed them anything: the HTTP request head that
// opens every connection, and the WebSocket frames a client sends (RFC 6455,
// masked, no extensions). And what it writes: its own unmasked frames.
//
// Qt Core only; no sockets.

#include <QByteArray>
#include <optional>

namespace RelayWire {

// The most bytes a request head may have, request line and headers together.
inline constexpr qsizetype kLongestHead = 8192;

struct RequestHead {
    QByteArray method;
    QByteArray path;   // the target up to '?', as sent
    QByteArray query;  // after '?', as sent; empty when none
    // Upgrade: websocket, Connection: upgrade, Sec-WebSocket-Version: 13 and
    // a key of 16 bytes in base64 were all there.
    bool websocket = false;
    // Some of the WebSocket headers came, but not all of them as they should.
    bool brokenUpgrade = false;
    QByteArray key;           // Sec-WebSocket-Key
    QByteArray forwardedFor;  // X-Forwarded-For, as sent (joined when repeated)
};

enum class Parse { more, done, bad };

// Reads the head at the start of `in`. `more` while CR LF CR LF has not come
// (and `in` is shorter than kLongestHead); `bad` for a head that is too long
// or is not HTTP/1.1 (or 1.0) with a request line of three parts. On `done`,
// `length` is the head's size with its blank line.
Parse parseHead(const QByteArray& in, RequestHead& out, qsizetype& length);

// The value of `name` in a query "a=1&b=2", none when it is missing or there
// twice. Values are not decoded: the relay's own parameters are plain hex.
std::optional<QByteArray> queryValue(const QByteArray& query, const QByteArray& name);

// Sec-WebSocket-Accept for a client's key.
QByteArray acceptFor(const QByteArray& key);

// The last address of an X-Forwarded-For list: the one the proxy in front
// of us added. Empty when there is none.
QByteArray lastForwarded(const QByteArray& forwardedFor);

// Frames as a client sends them, one at a time. Data frames are handed on as
// frames, not joined into messages, so that a large message passes through
// without being held whole; `message` says what the message they belong to
// is (1 text, 2 binary). Every broken rule is one error with the close code
// to answer with; after a close or an error nothing more comes.
class ClientFrames {
public:
    static constexpr quint16 protocolError = 1002, tooBig = 1009;

    struct Frame {
        enum class Kind { data, ping, pong, close, error };
        Kind kind;
        quint8 opcode = 0;   // data: 0 continuation, 1 text, 2 binary
        quint8 message = 0;  // data: the opcode that began the message
        bool fin = true;
        QByteArray payload;           // unmasked; a close frame's reason
        std::optional<quint16> code;  // close: the peer's, if any; error: ours
    };

    // Messages above `messageLimit` bytes, all their frames together, are an
    // error (tooBig), found as soon as a frame's length says so.
    explicit ClientFrames(qint64 messageLimit = 0) : m_limit(messageLimit) {}
    void setLimit(qint64 messageLimit) { m_limit = messageLimit; }

    void append(const QByteArray& bytes) {
        if (!m_ended) m_in += bytes;
    }
    std::optional<Frame> next();
    qsizetype buffered() const { return m_in.size(); }

private:
    std::optional<Frame> end(Frame f);

    qint64 m_limit;
    QByteArray m_in;
    qint64 m_messageSize = 0;
    quint8 m_message = 0;  // the opcode of the message under way, 0 when none
    bool m_ended = false;
};

// A frame from the server: unmasked, the shortest length form.
QByteArray serverFrame(quint8 opcode, bool fin, const QByteArray& payload);
// A close frame's payload: the code and as much of `reason` as fits in 123
// bytes without cutting a UTF-8 character.
QByteArray closePayload(quint16 code, const QByteArray& reason);
// A code a close frame may carry (1005, 1006 and 1015 may not, nor unassigned ones).
bool sendableCloseCode(quint16 code);

}  // namespace RelayWire
