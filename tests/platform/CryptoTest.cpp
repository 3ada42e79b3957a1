#include "TestUtil.h"

#include "platform/Crypto.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// Vectors computed independently with python3-cryptography, so a fault that
// sealing and opening share cannot pass unseen.
namespace {
QJsonObject vectors() { return QJsonDocument::fromJson(readFixture("crypto_vectors.json")).object(); }
QByteArray hex(const QJsonValue& v) { return QByteArray::fromHex(v.toString().toLatin1()); }
}  // namespace

TEST(Crypto, MatchesIndependentVectors) {
    const QJsonObject v = vectors();
    const QString code = v["code"].toString();
    const ScreenCrypto crypto(code);
    EXPECT_EQ(crypto.key().toHex(), v["key"].toString().toLatin1());
    const auto ids = Crypto::pairingIds(code);
    EXPECT_EQ(ids.pair, v["pair"].toString());
    EXPECT_EQ(ids.key, v["keyId"].toString());
    EXPECT_EQ(ids.pair.size(), 32);
    EXPECT_EQ(ids.key.size(), 64);

    const QJsonObject mac = v["macBox"].toObject();
    const QByteArray sealed =
        crypto.sealWithNonce(ScreenCrypto::Kind::info, quint64(mac["seq"].toInt()), mac["payload"].toString().toUtf8(),
                             ScreenCrypto::Dir::mac, hex(v["nonce"]));
    EXPECT_EQ(sealed.toHex(), mac["box"].toString().toLatin1());

    const QJsonObject phone = v["phoneBox"].toObject();
    const auto opened = crypto.open(hex(phone["box"]), ScreenCrypto::Dir::phone);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, ScreenCrypto::Kind::control);
    EXPECT_EQ(opened->seq, 1u);
    EXPECT_EQ(opened->payload, phone["payload"].toString().toUtf8());
}

TEST(Crypto, Sha256Hex) {
    EXPECT_EQ(Crypto::sha256Hex(Crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Crypto::sha256Hex(QByteArray::fromHex("00ff0a")), "00ff0a") << "two digits a byte, lower case";
}

TEST(Crypto, OpenRejections) {
    const ScreenCrypto crypto("code-one");
    const QByteArray beat = crypto.seal(ScreenCrypto::Kind::beat, 7, {}, ScreenCrypto::Dir::phone);
    ASSERT_EQ(beat.size(), 37) << "the smallest box";
    const auto ok = crypto.open(beat, ScreenCrypto::Dir::phone);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, ScreenCrypto::Kind::beat);
    EXPECT_EQ(ok->seq, 7u);
    EXPECT_TRUE(ok->payload.isEmpty());

    EXPECT_FALSE(crypto.open(beat, ScreenCrypto::Dir::mac)) << "reflected to its sender";
    EXPECT_FALSE(ScreenCrypto("code-two").open(beat, ScreenCrypto::Dir::phone)) << "another pairing code";
    EXPECT_FALSE(crypto.open(beat.left(27), ScreenCrypto::Dir::phone)) << "shorter than nonce and tag";
    EXPECT_FALSE(crypto.open({}, ScreenCrypto::Dir::phone));
    for (int bit = 0; bit < beat.size() * 8; ++bit) {
        QByteArray flipped = beat;
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(crypto.open(flipped, ScreenCrypto::Dir::phone)) << "bit " << bit;
    }
}

// Boxes whose plaintext is malformed but whose tag verifies.
TEST(Crypto, PlaintextRules) {
    const ScreenCrypto crypto("code");
    const QByteArray nonce(12, '\x05');
    struct Case {
        QByteArray plain;
        std::optional<int> kind;
        quint64 seq;
    } cases[] = {
        {QByteArray::fromHex("0400000000000000"), std::nullopt, 0},         // 8 bytes
        {QByteArray::fromHex("000000000000000001"), std::nullopt, 0},       // kind 0
        {QByteArray::fromHex("090000000000000001"), std::nullopt, 0},       // kind 9
        {QByteArray::fromHex("ff0000000000000001"), std::nullopt, 0},       // kind 255
        {QByteArray::fromHex("010000000000000100"), 1, 256},                // frame, seq 256
        {QByteArray::fromHex("08ffffffffffffffff") + "x", 8, ~quint64(0)},  // apiResponse
        {QByteArray::fromHex("040000000000000000"), 4, 0},                  // opens; receivers refuse seq 0
    };
    for (const auto& c : cases) {
        const auto opened =
            crypto.open(crypto.sealPlain(c.plain, ScreenCrypto::Dir::phone, nonce), ScreenCrypto::Dir::phone);
        ASSERT_EQ(opened.has_value(), c.kind.has_value()) << c.plain.toHex().constData();
        if (!opened) continue;
        EXPECT_EQ(int(opened->kind), *c.kind);
        EXPECT_EQ(opened->seq, c.seq);
        EXPECT_EQ(opened->payload, c.plain.mid(9));
    }
}
