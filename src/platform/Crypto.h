#pragma once
// Small cryptographic helpers over OpenSSL, and the sealed-box format that the
// screen server, the relay and the push service share with the phone.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace Crypto {

// A fresh pairing code: 24 bytes from the system's secure random source in
// base64url without padding (32 characters). None when the random source
// fails, so no code is ever made of unfilled bytes.
std::optional<QString> newToken();

// The SHA-256 digest of the bytes.
QByteArray sha256(const QByteArray& bytes);

// A digest as lower-case hexadecimal, two characters a byte, no separators.
QString sha256Hex(const QByteArray& digest);

// Identifiers under which the relay and the push service know this pairing
// code, without ever learning the code itself.
struct PairingIds {
    QString pair;  // 32 hex characters
    QString key;   // 64 hex characters
};
PairingIds pairingIds(const QString& token);

// Fills `out` with random bytes; false when the random source fails.
bool randomBytes(unsigned char* out, int count);

}  // namespace Crypto

// Protocol constants shared with the phone app, the relay and the push
// service: changing one breaks every paired phone.
namespace Protocol {
inline constexpr char hkdfSalt[] = "vorla-screen";  // 12 bytes
inline constexpr char hkdfInfo[] = "v1";            // 2 bytes
inline constexpr char pairLabel[] = "vorla-pair:";  // 11 bytes
inline constexpr char keyLabel[] = "vorla-key:";    // 10 bytes
static_assert(sizeof hkdfSalt - 1 == 12 && sizeof hkdfInfo - 1 == 2);
static_assert(sizeof pairLabel - 1 == 11 && sizeof keyLabel - 1 == 10);
}  // namespace Protocol

// One sealed message between this machine and the paired phone:
// nonce(12) | AES-256-GCM ciphertext | tag(16), over
// kind(1) | sequence(8, big-endian) | payload, with the sender's one-byte
// label ('M' this machine, 'P' the phone) as additional data.
class ScreenCrypto {
public:
    enum class Kind : quint8 { frame = 1, info, control, beat, bye, cursor, apiRequest, apiResponse };
    enum class Dir : char { mac = 'M', phone = 'P' };

    struct Opened {
        Kind kind;
        quint64 seq;
        QByteArray payload;
    };

    explicit ScreenCrypto(const QString& token);

    // The box's plaintext checks pass and its tag verifies for `dir` as
    // sender; otherwise nothing, without a reason.
    std::optional<Opened> open(const QByteArray& box, Dir dir) const;

    // Seals with a fresh random nonce; empty when sealing fails (the
    // message must then not be sent).
    QByteArray seal(Kind kind, quint64 seq, const QByteArray& payload, Dir dir = Dir::mac) const;

    // Sealing with a given nonce, for test vectors and for the phone's
    // side in tests. The nonce must be 12 bytes.
    QByteArray sealWithNonce(Kind kind, quint64 seq, const QByteArray& payload, Dir dir, const QByteArray& nonce) const;

    // Seals an already composed plaintext; tests use it to forge
    // authentic boxes with malformed contents.
    QByteArray sealPlain(const QByteArray& plain, Dir dir, const QByteArray& nonce) const;

    const QByteArray& key() const { return m_key; }

    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr int headerSize = 9;

private:
    // Seals the plaintext head followed by rest.
    QByteArray sealParts(QByteArrayView head, QByteArrayView rest, Dir dir, const QByteArray& nonce) const;

    QByteArray m_key;  // 32 bytes
};
