#pragma once
// Takes apart the frames a WebSocket server sends to its client (RFC 6455,
// no extensions): a pure decoder over bytes, with no socket, so that tests
// and the fuzzer feed it any split of any input. It joins fragments into
// messages, keeps control frames apart (they may come between fragments),
// and turns every broken rule into one error carrying the close code the
// client should answer with. After a close or an error it yields nothing.
//
// Not thread-safe; RelaySocket keeps one per connection on its own thread.
// The frames a client sends are made by encodeClientFrame().

#include <QByteArray>
#include <optional>

class WsFrameReader {
public:
    static constexpr quint16 protocolError = 1002, tooBig = 1009;
    static constexpr qint64 controlLimit = 125;

    struct Event {
        enum class Kind { text, binary, ping, pong, close, error };
        Kind kind;
        // The whole message, a ping's or a pong's payload, a close frame's reason.
        QByteArray payload;
        // close: the peer's code, none when its frame had no body;
        // error: the code to close the connection with.
        std::optional<quint16> code;
        bool operator==(const Event&) const = default;
    };

    // Messages (text or binary, all fragments together) above `messageLimit`
    // bytes are an error (tooBig).
    explicit WsFrameReader(qint64 messageLimit) : m_limit(messageLimit) {}

    void append(const QByteArray& bytes) {
        if (!m_ended) m_in += bytes;
    }
    // The next event, taking its bytes off; none until more bytes arrive (or
    // ever again once a close or an error was yielded).
    std::optional<Event> next();
    // Bytes received and not yet taken apart.
    qsizetype buffered() const { return m_in.size(); }

private:
    std::optional<Event> end(Event e);

    qint64 m_limit;
    QByteArray m_in;
    QByteArray m_message;  // the fragments of a message so far
    int m_opcode = 0;      // the message's opcode; 0 while none is under way
    bool m_ended = false;
};

// One frame from the client: FIN set, masked with `mask` as the protocol
// requires of a client, the shortest length form for the payload.
QByteArray encodeClientFrame(quint8 opcode, const QByteArray& payload, quint32 mask);
