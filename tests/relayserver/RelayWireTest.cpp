// The relay's reading of request heads and client frames, on bytes alone.

#include "remote/relay/WsFrameReader.h"
#include "relayserver/RelayWire.h"

#include <gtest/gtest.h>

using RelayWire::ClientFrames;
using Kind = ClientFrames::Frame::Kind;

namespace {

QByteArray upgradeHead(const QByteArray& target, const QByteArray& extra = {}) {
    return "GET " + target +
           " HTTP/1.1\r\nHost: relay\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extra + "\r\n";
}

}  // namespace

TEST(RelayWire, RequestHeads) {
    struct Row {
        const char* name;
        QByteArray in;
        RelayWire::Parse parse;
        bool websocket;
        bool broken;
    };
    const QByteArray longHeader = "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n";
    const Row rows[] = {
        {"an upgrade", upgradeHead("/vorla/relay/mac?pair=a&key=b"), RelayWire::Parse::done, true, false},
        {"a page", "GET /vorla/relay/phone HTTP/1.1\r\nHost: x\r\n\r\n", RelayWire::Parse::done, false, false},
        {"half a head", "GET / HTTP/1.1\r\nHost:", RelayWire::Parse::more, false, false},
        {"a head too long", longHeader, RelayWire::Parse::bad, false, false},
        {"endless bytes", QByteArray(9000, 'a'), RelayWire::Parse::bad, false, false},
        {"no version", "GET /\r\n\r\n", RelayWire::Parse::bad, false, false},
        {"HTTP/2 words", "GET / HTTP/2\r\n\r\n", RelayWire::Parse::bad, false, false},
        {"a header without a colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", RelayWire::Parse::bad, false, false},
        {"an absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", RelayWire::Parse::bad, false, false},
        {"version 8", upgradeHead("/x").replace("Version: 13", "Version: 8"), RelayWire::Parse::done, false, true},
        {"a short key", upgradeHead("/x").replace("dGhlIHNhbXBsZSBub25jZQ==", "abcd"), RelayWire::Parse::done, false,
         true},
        {"a POST upgrade", upgradeHead("/x").replace("GET", "POST"), RelayWire::Parse::done, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RelayWire::RequestHead head;
        qsizetype length = 0;
        EXPECT_EQ(RelayWire::parseHead(row.in, head, length), row.parse);
        if (row.parse != RelayWire::Parse::done) continue;
        EXPECT_EQ(length, row.in.size());
        EXPECT_EQ(head.websocket, row.websocket);
        EXPECT_EQ(head.brokenUpgrade, row.broken);
    }
    RelayWire::RequestHead head;
    qsizetype length = 0;
    ASSERT_EQ(RelayWire::parseHead(
                  upgradeHead("/p/mac/SID?pair=aa&key=bb", "X-Forwarded-For: 10.0.0.1, 192.0.2.7\r\n") + "frames", head,
                  length),
              RelayWire::Parse::done);
    EXPECT_EQ(head.path, "/p/mac/SID");
    EXPECT_EQ(head.query, "pair=aa&key=bb");
    EXPECT_EQ(RelayWire::lastForwarded(head.forwardedFor), "192.0.2.7");
    // RFC 6455's own example.
    EXPECT_EQ(RelayWire::acceptFor(head.key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(RelayWire, QueryValues) {
    EXPECT_EQ(RelayWire::queryValue("pair=ab&key=cd", "key"), QByteArray("cd"));
    EXPECT_EQ(RelayWire::queryValue("pair=ab&key=cd", "pair"), QByteArray("ab"));
    EXPECT_EQ(RelayWire::queryValue("pair=ab", "key"), std::nullopt);
    EXPECT_EQ(RelayWire::queryValue("pair=ab&pair=cd", "pair"), std::nullopt) << "twice is neither";
    EXPECT_EQ(RelayWire::queryValue("xpair=ab", "pair"), std::nullopt);
}

TEST(RelayWire, ClientFramesComeApartInAnySplit) {
    // Fragments of a binary message with a ping between them, then a close.
    const QByteArray big(70000, 'x');
    QByteArray wire = encodeClientFrame(0x2, "ab", 0x11223344);
    wire[0] = char(0x02);  // not the last fragment
    wire += encodeClientFrame(0x9, "hi", 0x55667788);
    QByteArray last = encodeClientFrame(0x0, big, 0x01020304);
    wire += last;
    wire += encodeClientFrame(0x8, QByteArray("\x03\xe8", 2) + "bye", 0x0a0b0c0d);
    for (int step : {1, 7, 1000, int(wire.size())}) {
        SCOPED_TRACE(step);
        ClientFrames f(1 << 20);
        std::vector<ClientFrames::Frame> got;
        for (qsizetype i = 0; i < wire.size(); i += step) {
            f.append(wire.mid(i, step));
            while (auto e = f.next()) got.push_back(*e);
        }
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].kind, Kind::data);
        EXPECT_EQ(got[0].payload, "ab");
        EXPECT_FALSE(got[0].fin);
        EXPECT_EQ(got[1].kind, Kind::ping);
        EXPECT_EQ(got[1].payload, "hi");
        EXPECT_EQ(got[2].kind, Kind::data);
        EXPECT_EQ(got[2].message, 2);
        EXPECT_EQ(got[2].opcode, 0);
        EXPECT_TRUE(got[2].fin);
        EXPECT_EQ(got[2].payload, big);
        EXPECT_EQ(got[3].kind, Kind::close);
        EXPECT_EQ(got[3].code, 1000);
        EXPECT_EQ(got[3].payload, "bye");
    }
}

TEST(RelayWire, BrokenClientFramesAreOneError) {
    const auto unmasked = [](QByteArray frame) { return frame; };
    struct Row {
        const char* name;
        QByteArray wire;
        quint16 code;
    };
    const Row rows[] = {
        {"unmasked", unmasked(QByteArray("\x82\x02hi", 4)), ClientFrames::protocolError},
        {"a reserved bit",
         [] {
             QByteArray f = encodeClientFrame(0x2, "x", 1);
             f[0] = char(f[0] | 0x40);
             return f;
         }(),
         ClientFrames::protocolError},
        {"a continuation first", encodeClientFrame(0x0, "x", 1), ClientFrames::protocolError},
        {"a new message inside one",
         [] {
             QByteArray f = encodeClientFrame(0x2, "x", 1);
             f[0] = char(0x02);
             return f + encodeClientFrame(0x2, "y", 1);
         }(),
         ClientFrames::protocolError},
        {"an unknown opcode", encodeClientFrame(0x3, "x", 1), ClientFrames::protocolError},
        {"a long ping", encodeClientFrame(0x9, QByteArray(126, 'p'), 1), ClientFrames::protocolError},
        {"a close code nobody may send", encodeClientFrame(0x8, QByteArray("\x03\xed", 2), 1),
         ClientFrames::protocolError},
        {"one byte of close", encodeClientFrame(0x8, "x", 1), ClientFrames::protocolError},
        {"too big at once", encodeClientFrame(0x2, QByteArray(1025, 'b'), 1), ClientFrames::tooBig},
        {"too big in parts",
         [] {
             QByteArray f = encodeClientFrame(0x2, QByteArray(600, 'b'), 1);
             f[0] = char(0x02);
             return f + encodeClientFrame(0x0, QByteArray(600, 'b'), 1);
         }(),
         ClientFrames::tooBig},
        {"2^63 bytes announced", QByteArray("\x82\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 10) + "mask",
         ClientFrames::tooBig},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClientFrames f(1024);
        f.append(row.wire);
        std::optional<ClientFrames::Frame> e;
        while (auto next = f.next()) e = next;
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, Kind::error);
        EXPECT_EQ(e->code, row.code);
        f.append(encodeClientFrame(0x2, "after", 1));
        EXPECT_FALSE(f.next()) << "nothing after an error";
    }
}

TEST(RelayWire, CloseReasonsFitTheFrame) {
    // 62 two-byte characters: 124 bytes, one too many; the cut keeps whole characters.
    QByteArray reason;
    for (int i = 0; i < 62; ++i) reason += "\xc3\xa9";
    const QByteArray payload = RelayWire::closePayload(1008, reason);
    EXPECT_EQ(payload.size(), 2 + 122);
    EXPECT_EQ(payload.mid(2), reason.left(122));
    EXPECT_EQ(RelayWire::closePayload(4001, "short").mid(2), "short");
    // The relay client reads what the relay writes.
    WsFrameReader reader(1 << 20);
    reader.append(RelayWire::serverFrame(0x8, true, payload));
    const auto e = reader.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, WsFrameReader::Event::Kind::close);
    EXPECT_EQ(e->code, 1008);
}
