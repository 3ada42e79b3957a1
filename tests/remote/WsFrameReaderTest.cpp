// The relay client's WebSocket frames: what a server's bytes decode to, in
// one piece and split at every byte, and the masked frames the client sends.

#include "remote/relay/WsFrameReader.h"

#include <QList>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

using Event = WsFrameReader::Event;
using Kind = Event::Kind;

// A server's frame: `head` is the first byte (FIN, reserved bits, opcode).
// `form` forces the length form: 0 the shortest, 126 or 127 the longer ones;
// `masked` sets the mask bit (which a server must not).
QByteArray frame(quint8 head, const QByteArray& payload, int form = 0, bool masked = false) {
    const quint64 n = quint64(payload.size());
    if (form == 0) form = n < 126 ? 0 : n <= 0xffff ? 126 : 127;
    QByteArray out(1, char(head));
    const char maskBit = masked ? char(0x80) : char(0);
    if (form == 0) {
        out += char(maskBit | char(n));
    } else if (form == 126) {
        out += char(maskBit | 126);
        QByteArray len(2, Qt::Uninitialized);
        qToBigEndian(quint16(n), len.data());
        out += len;
    } else {
        out += char(maskBit | 127);
        QByteArray len(8, Qt::Uninitialized);
        qToBigEndian(n, len.data());
        out += len;
    }
    if (masked) out += QByteArray(4, '\0');  // a zero mask leaves the payload as it is
    return out + payload;
}

QByteArray closeBody(quint16 code, const QByteArray& reason) {
    QByteArray b(2, Qt::Uninitialized);
    qToBigEndian(code, b.data());
    return b + reason;
}

QList<Event> decode(const QByteArray& input, qint64 limit, qsizetype chunk) {
    WsFrameReader reader(limit);
    QList<Event> out;
    for (qsizetype at = 0; at < input.size(); at += chunk) {
        reader.append(input.mid(at, chunk));
        while (auto e = reader.next()) out << *e;
    }
    return out;
}

std::string describe(const QList<Event>& events) {
    std::string s;
    for (const Event& e : events) {
        s += "[" + std::to_string(int(e.kind)) + " " + std::to_string(e.payload.size()) + "B";
        if (e.code) s += " code " + std::to_string(*e.code);
        s += "] ";
    }
    return s;
}

Event text(const QByteArray& p) { return {Kind::text, p, std::nullopt}; }
Event binary(const QByteArray& p) { return {Kind::binary, p, std::nullopt}; }
Event error(quint16 code) { return {Kind::error, {}, code}; }

}  // namespace

TEST(WsFrameReader, DecodesWhatAServerSendsWholeAndSplitAtEveryByte) {
    const QByteArray b125(125, 'a'), b126(126, 'b'), b65535(65535, 'c'), b65536(65536, 'd');
    struct Row {
        const char* name;
        QByteArray input;
        qint64 limit;
        QList<Event> events;
    };
    const Row rows[] = {
        {"a text message in one frame", frame(0x81, "hi"), 100, {text("hi")}},
        {"a binary message", frame(0x82, QByteArray("\0\1\2", 3)), 100, {binary(QByteArray("\0\1\2", 3))}},
        {"an empty text message", frame(0x81, ""), 100, {text("")}},
        {"two messages in one read", frame(0x81, "a") + frame(0x82, "b"), 100, {text("a"), binary("b")}},
        {"a text message in three fragments",
         frame(0x01, "he") + frame(0x00, "ll") + frame(0x80, "o"),
         100,
         {text("hello")}},
        {"control frames between fragments come first",
         frame(0x02, "ab") + frame(0x89, "p") + frame(0x8A, "q") + frame(0x80, "cd"),
         100,
         {{Kind::ping, "p", std::nullopt}, {Kind::pong, "q", std::nullopt}, binary("abcd")}},
        {"a ping with an empty payload", frame(0x89, ""), 100, {{Kind::ping, "", std::nullopt}}},
        {"length 125 in the 7-bit form", frame(0x82, b125), 1 << 20, {binary(b125)}},
        {"length 126 in the 16-bit form", frame(0x82, b126), 1 << 20, {binary(b126)}},
        {"length 65535, the largest 16-bit form", frame(0x82, b65535), 1 << 20, {binary(b65535)}},
        {"length 65536 in the 64-bit form", frame(0x82, b65536), 1 << 20, {binary(b65536)}},
        {"a short payload in the 16-bit form", frame(0x81, "abc", 126), 100, {text("abc")}},
        {"a short payload in the 64-bit form", frame(0x81, "abc", 127), 100, {text("abc")}},
        {"a message exactly at the limit", frame(0x82, QByteArray(10, 'x')), 10, {binary(QByteArray(10, 'x'))}},
        {"one byte over the limit", frame(0x82, QByteArray(11, 'x')), 10, {error(WsFrameReader::tooBig)}},
        {"fragments that together pass the limit",
         frame(0x02, QByteArray(6, 'x')) + frame(0x80, QByteArray(5, 'x')),
         10,
         {error(WsFrameReader::tooBig)}},
        {"a 64-bit length near 2^63 is refused, not awaited",
         QByteArray::fromHex("827f7fffffffffffffff"),
         1 << 20,
         {error(WsFrameReader::tooBig)}},
        {"a close with a code and a reason",
         frame(0x88, closeBody(1000, "bye")),
         100,
         {{Kind::close, "bye", quint16(1000)}}},
        {"a close reason that is not UTF-8 is kept as sent",
         frame(0x88, closeBody(4003, "\xff\xfe")),
         100,
         {{Kind::close, "\xff\xfe", quint16(4003)}}},
        {"a close without a body", frame(0x88, ""), 100, {{Kind::close, "", std::nullopt}}},
        {"a close body of one byte", frame(0x88, "x"), 100, {error(WsFrameReader::protocolError)}},
        {"nothing after a close",
         frame(0x88, closeBody(1001, "")) + frame(0x81, "late"),
         100,
         {{Kind::close, "", quint16(1001)}}},
        {"a close between fragments ends the message",
         frame(0x01, "ab") + frame(0x88, closeBody(1000, "")),
         100,
         {{Kind::close, "", quint16(1000)}}},
        {"a control frame of 126 bytes", frame(0x89, b126), 1 << 20, {error(WsFrameReader::protocolError)}},
        {"a fragmented control frame", frame(0x09, "p"), 100, {error(WsFrameReader::protocolError)}},
        {"a continuation with no message under way", frame(0x80, "x"), 100, {error(WsFrameReader::protocolError)}},
        {"a new message inside a fragmented one",
         frame(0x01, "a") + frame(0x81, "b"),
         100,
         {error(WsFrameReader::protocolError)}},
        {"reserved bits without an extension", frame(0xC1, "x"), 100, {error(WsFrameReader::protocolError)}},
        {"a masked frame from the server", frame(0x81, "x", 0, true), 100, {error(WsFrameReader::protocolError)}},
        {"nothing after an error", frame(0x80, "x") + frame(0x81, "ok"), 100, {error(WsFrameReader::protocolError)}},
        {"a message before an error still arrives",
         frame(0x81, "ok") + frame(0xF1, ""),
         100,
         {text("ok"), error(WsFrameReader::protocolError)}},
        {"half a header waits", QByteArray::fromHex("82"), 100, {}},
        {"half a 16-bit length waits", QByteArray::fromHex("827e00"), 100, {}},
        {"half a 64-bit length waits", QByteArray::fromHex("827f00000000"), 100, {}},
        {"a payload not all there waits", frame(0x81, "hello").chopped(2), 100, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<Event> whole = decode(row.input, row.limit, row.input.size() + 1);
        EXPECT_EQ(whole, row.events) << describe(whole);
        const QList<Event> bytewise = decode(row.input, row.limit, 1);
        EXPECT_EQ(bytewise, row.events) << describe(bytewise);
    }
}

TEST(WsFrameReader, EveryOpcodeTheProtocolLeavesUnusedIsAnError) {
    for (quint8 opcode : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
        SCOPED_TRACE(int(opcode));
        EXPECT_EQ(decode(frame(0x80 | opcode, ""), 100, 64), QList<Event>{error(WsFrameReader::protocolError)});
    }
}

TEST(WsFrameReader, KeepsWhatFollowsAFrameForTheNextRead) {
    WsFrameReader reader(100);
    reader.append(frame(0x81, "one") + frame(0x81, "two").chopped(1));
    EXPECT_EQ(reader.next(), text("one"));
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_EQ(reader.buffered(), 4);
    reader.append("o");
    EXPECT_EQ(reader.next(), text("two"));
    EXPECT_EQ(reader.buffered(), 0);
}

TEST(WsFrameReader, ClientFramesAreMaskedInTheShortestLengthForm) {
    const struct {
        qsizetype size;
        int headerBytes;  // before the mask
    } rows[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
    const quint32 mask = 0xA1B2C3D4;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        QByteArray payload(row.size, Qt::Uninitialized);
        for (qsizetype i = 0; i < row.size; ++i) payload[i] = char(i * 7);
        const QByteArray f = encodeClientFrame(0x2, payload, mask);
        ASSERT_EQ(f.size(), row.headerBytes + 4 + row.size);
        EXPECT_EQ(quint8(f[0]), 0x82);
        EXPECT_TRUE(quint8(f[1]) & 0x80) << "a client masks every frame";
        const int len7 = quint8(f[1]) & 0x7f;
        if (row.headerBytes == 2) { EXPECT_EQ(len7, row.size); }
        if (row.headerBytes == 4) {
            EXPECT_EQ(len7, 126);
            EXPECT_EQ(qFromBigEndian<quint16>(f.constData() + 2), row.size);
        }
        if (row.headerBytes == 10) {
            EXPECT_EQ(len7, 127);
            EXPECT_EQ(qFromBigEndian<quint64>(f.constData() + 2), quint64(row.size));
        }
        const auto* key = reinterpret_cast<const uchar*>(f.constData() + row.headerBytes);
        EXPECT_EQ(qFromBigEndian<quint32>(key), mask);
        QByteArray unmasked = f.mid(row.headerBytes + 4);
        for (qsizetype i = 0; i < unmasked.size(); ++i) unmasked[i] = char(uchar(unmasked[i]) ^ key[i & 3]);
        EXPECT_EQ(unmasked, payload);
    }
}
