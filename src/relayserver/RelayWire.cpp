#include "relayserver/RelayWire.h"

#include <QCryptographicHash>
#include <QList>
#include <QtEndian>
#include <utility>

namespace RelayWire {

namespace {

bool hasToken(const QByteArray& list, const QByteArray& token) {
    for (const QByteArray& t : list.split(','))
        if (t.trimmed().toLower() == token) return true;
    return false;
}

}  // namespace

Parse parseHead(const QByteArray& in, RequestHead& out, qsizetype& length) {
    qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0 || end + 4 > kLongestHead) return in.size() >= kLongestHead || end >= 0 ? Parse::bad : Parse::more;
    length = end + 4;
    const QList<QByteArray> lines = in.left(end).split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.size() != 3 || (request[2] != "HTTP/1.1" && request[2] != "HTTP/1.0")) return Parse::bad;
    if (request[0].isEmpty() || !request[1].startsWith('/')) return Parse::bad;
    out = RequestHead{};
    out.method = request[0];
    const qsizetype q = request[1].indexOf('?');
    out.path = q < 0 ? request[1] : request[1].left(q);
    if (q >= 0) out.query = request[1].mid(q + 1);
    bool upgrade = false, connection = false, version = false, sawAny = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return Parse::bad;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            sawAny = true;
            upgrade = hasToken(value, "websocket");
        } else if (name == "connection") {
            connection = connection || hasToken(value, "upgrade");
        } else if (name == "sec-websocket-version") {
            sawAny = true;
            version = value == "13";
        } else if (name == "sec-websocket-key") {
            sawAny = true;
            out.key = value;
        } else if (name == "x-forwarded-for") {
            out.forwardedFor = out.forwardedFor.isEmpty() ? value : out.forwardedFor + ", " + value;
        }
    }
    const bool keyOk =
        QByteArray::fromBase64(out.key, QByteArray::AbortOnBase64DecodingErrors).size() == 16 && out.key.size() == 24;
    out.websocket = upgrade && connection && version && keyOk && out.method == "GET";
    out.brokenUpgrade = sawAny && !out.websocket;
    return Parse::done;
}

std::optional<QByteArray> queryValue(const QByteArray& query, const QByteArray& name) {
    std::optional<QByteArray> found;
    for (const QByteArray& part : query.split('&')) {
        const qsizetype eq = part.indexOf('=');
        if ((eq < 0 ? part : part.left(eq)) != name) continue;
        if (found) return std::nullopt;
        found = eq < 0 ? QByteArray() : part.mid(eq + 1);
    }
    return found;
}

QByteArray acceptFor(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

QByteArray lastForwarded(const QByteArray& forwardedFor) {
    const QList<QByteArray> all = forwardedFor.split(',');
    return all.isEmpty() ? QByteArray() : all.last().trimmed();
}

std::optional<ClientFrames::Frame> ClientFrames::end(Frame f) {
    m_ended = true;
    m_in.clear();
    return f;
}

std::optional<ClientFrames::Frame> ClientFrames::next() {
    using Kind = Frame::Kind;
    const auto error = [this](quint16 code) { return end({Kind::error, 0, 0, true, {}, code}); };
    if (m_ended || m_in.size() < 2) return std::nullopt;
    const auto* head = reinterpret_cast<const uchar*>(m_in.constData());
    const bool fin = head[0] & 0x80;
    const quint8 opcode = head[0] & 0x0f;
    // No extension was agreed on, and a client always masks.
    if ((head[0] & 0x70) || !(head[1] & 0x80)) return error(protocolError);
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
    size += 4;  // the mask
    const bool control = opcode & 0x8;
    if (control && (!fin || length > 125)) return error(protocolError);
    if (!control) {
        if (opcode > 2) return error(protocolError);
        if ((opcode == 0) != (m_message != 0)) return error(protocolError);
        // Before waiting for the payload: a length of 2^63 must not be awaited.
        const qint64 sofar = opcode == 0 ? m_messageSize : 0;
        if (length > quint64(std::max<qint64>(0, m_limit - sofar))) return error(tooBig);
    } else if (opcode > 0xA) {
        return error(protocolError);
    }
    if (m_in.size() < size || quint64(m_in.size() - size) < length) return std::nullopt;
    const uchar* mask = head + size - 4;
    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(payload.data());
    const uchar* src = head + size;
    for (qsizetype i = 0; i < qsizetype(length); ++i) p[i] = src[i] ^ mask[i & 3];
    m_in.remove(0, size + qsizetype(length));

    switch (opcode) {
    case 0x0:
    case 0x1:
    case 0x2: {
        if (opcode != 0) {
            m_message = opcode;
            m_messageSize = 0;
        }
        m_messageSize += qint64(length);
        Frame f{Kind::data, opcode, m_message, fin, std::move(payload), std::nullopt};
        if (fin) m_message = 0;
        return f;
    }
    case 0x8: {
        if (payload.size() == 1) return error(protocolError);
        Frame f{Kind::close, opcode, 0, true, {}, std::nullopt};
        if (payload.size() >= 2) {
            const quint16 code = qFromBigEndian<quint16>(payload.constData());
            if (!sendableCloseCode(code)) return error(protocolError);
            f.code = code;
            f.payload = payload.mid(2);
        }
        return end(f);
    }
    case 0x9: return Frame{Kind::ping, opcode, 0, true, std::move(payload), std::nullopt};
    case 0xA: return Frame{Kind::pong, opcode, 0, true, std::move(payload), std::nullopt};
    default: return error(protocolError);
    }
}

QByteArray serverFrame(quint8 opcode, bool fin, const QByteArray& payload) {
    const qsizetype n = payload.size();
    QByteArray frame;
    frame.reserve(n + 10);
    frame.append(char((fin ? 0x80 : 0) | opcode));
    if (n < 126) {
        frame.append(char(n));
    } else if (n <= 0xffff) {
        frame.append(char(126));
        QByteArray length(2, Qt::Uninitialized);
        qToBigEndian(quint16(n), length.data());
        frame.append(length);
    } else {
        frame.append(char(127));
        QByteArray length(8, Qt::Uninitialized);
        qToBigEndian(quint64(n), length.data());
        frame.append(length);
    }
    frame.append(payload);
    return frame;
}

QByteArray closePayload(quint16 code, const QByteArray& reason) {
    QByteArray out(2, Qt::Uninitialized);
    qToBigEndian(code, out.data());
    qsizetype n = std::min<qsizetype>(reason.size(), 123);
    // Back to the start of a character when the cut falls inside one.
    if (n < reason.size())
        while (n > 0 && (uchar(reason[n]) & 0xC0) == 0x80) --n;
    out.append(reason.left(n));
    return out;
}

bool sendableCloseCode(quint16 code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

}  // namespace RelayWire
