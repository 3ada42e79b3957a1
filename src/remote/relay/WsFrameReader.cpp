#include "remote/relay/WsFrameReader.h"

#include <QtEndian>
#include <utility>

std::optional<WsFrameReader::Event> WsFrameReader::end(Event e) {
    m_ended = true;
    m_in.clear();
    m_message.clear();
    return e;
}

std::optional<WsFrameReader::Event> WsFrameReader::next() {
    using Kind = Event::Kind;
    while (!m_ended && m_in.size() >= 2) {
        const auto* head = reinterpret_cast<const uchar*>(m_in.constData());
        const bool fin = head[0] & 0x80;
        const int opcode = head[0] & 0x0f;
        // No extension was agreed on, and a server never masks.
        if ((head[0] & 0x70) || (head[1] & 0x80)) return end({Kind::error, {}, protocolError});
        quint64 length = head[1] & 0x7f;
        qsizetype size = 2;
        if (length == 126) {
            if (m_in.size() < 4) return std::nullopt;
            length = qFromBigEndian<quint16>(head + 2);
            size = 4;
        } else if (length == 127) {
            if (m_in.size() < 10) return std::nullopt;
            length = qFromBigEndian<quint64>(head + 2);
            size = 10;
        }
        const bool control = opcode & 0x8;
        if (control && (!fin || length > quint64(controlLimit))) return end({Kind::error, {}, protocolError});
        // Checked before waiting for the payload: a length of 2^63 must not be awaited.
        if (!control && length > quint64(std::max<qint64>(0, m_limit - m_message.size())))
            return end({Kind::error, {}, tooBig});
        if (quint64(m_in.size() - size) < length) return std::nullopt;
        const QByteArray payload = m_in.mid(size, qsizetype(length));
        m_in.remove(0, size + qsizetype(length));
        switch (opcode) {
        case 0x0:
            if (!m_opcode) return end({Kind::error, {}, protocolError});
            m_message += payload;
            break;
        case 0x1:
        case 0x2:
            if (m_opcode) return end({Kind::error, {}, protocolError});
            m_opcode = opcode;
            m_message = payload;
            break;
        case 0x8: {
            if (payload.size() == 1) return end({Kind::error, {}, protocolError});
            Event closed{Kind::close, {}, std::nullopt};
            if (payload.size() >= 2) {
                closed.code = qFromBigEndian<quint16>(payload.constData());
                closed.payload = payload.mid(2);
            }
            return end(closed);
        }
        case 0x9: return Event{Kind::ping, payload, std::nullopt};
        case 0xA: return Event{Kind::pong, payload, std::nullopt};
        default: return end({Kind::error, {}, protocolError});
        }
        if (!fin) continue;
        const int kind = std::exchange(m_opcode, 0);
        return Event{kind == 0x1 ? Kind::text : Kind::binary, std::exchange(m_message, {}), std::nullopt};
    }
    return std::nullopt;
}

QByteArray encodeClientFrame(quint8 opcode, const QByteArray& payload, quint32 maskWord) {
    const qsizetype n = payload.size();
    QByteArray frame;
    frame.reserve(n + 14);
    frame.append(char(0x80 | opcode));
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n <= 0xffff) {
        frame.append(char(0x80 | 126));
        QByteArray length(2, Qt::Uninitialized);
        qToBigEndian(quint16(n), length.data());
        frame.append(length);
    } else {
        frame.append(char(0x80 | 127));
        QByteArray length(8, Qt::Uninitialized);
        qToBigEndian(quint64(n), length.data());
        frame.append(length);
    }
    uchar mask[4];
    qToBigEndian(maskWord, mask);
    frame.append(reinterpret_cast<const char*>(mask), 4);
    const qsizetype start = frame.size();
    frame.resize(start + n);
    auto* out = reinterpret_cast<uchar*>(frame.data()) + start;
    const auto* in = reinterpret_cast<const uchar*>(payload.constData());
    for (qsizetype i = 0; i < n; ++i) out[i] = in[i] ^ mask[i & 3];
    return frame;
}
