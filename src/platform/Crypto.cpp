#include "platform/Crypto.h"

#include "platform/Log.h"

#include <QByteArray>
#include <QtEndian>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

std::optional<QString> Crypto::newToken() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool Crypto::randomBytes(unsigned char* out, int count) { return RAND_bytes(out, count) == 1; }

QByteArray Crypto::sha256(const QByteArray& bytes) {
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

QString Crypto::sha256Hex(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

Crypto::PairingIds Crypto::pairingIds(const QString& token) {
    const QByteArray code = token.toUtf8();
    const QString pair = sha256Hex(sha256(QByteArray(Protocol::pairLabel) + code));
    const QString key = sha256Hex(sha256(QByteArray(Protocol::keyLabel) + code));
    return {pair.left(32), key};
}

namespace {

QByteArray hkdfKey(const QByteArray& secret) {
    QByteArray out(32, '\0');
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                    EVP_PKEY_CTX_free);
    size_t len = size_t(out.size());
    // HKDF over an empty secret still yields a key; callers refuse empty codes.
    const unsigned char empty = 0;
    const auto* ikm = secret.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(secret.constData());
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(Protocol::hkdfSalt),
                                    int(sizeof Protocol::hkdfSalt - 1)) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm, int(secret.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(Protocol::hkdfInfo),
                                    int(sizeof Protocol::hkdfInfo - 1)) <= 0 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) <= 0 || len != 32) {
        qCWarning(lcPlatform) << "HKDF failed";
        return {};
    }
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

ScreenCrypto::ScreenCrypto(const QString& token) : m_key(hkdfKey(token.toUtf8())) {}

QByteArray ScreenCrypto::seal(Kind kind, quint64 seq, const QByteArray& payload, Dir dir) const {
    QByteArray nonce(nonceSize, Qt::Uninitialized);
    if (!Crypto::randomBytes(reinterpret_cast<unsigned char*>(nonce.data()), nonceSize)) return {};
    return sealWithNonce(kind, seq, payload, dir, nonce);
}

QByteArray ScreenCrypto::sealWithNonce(Kind kind, quint64 seq, const QByteArray& payload, Dir dir,
                                       const QByteArray& nonce) const {
    char header[headerSize];
    header[0] = char(kind);
    qToBigEndian<quint64>(seq, header + 1);
    // The payload is encrypted where it lies: a frame is large, and a
    // plaintext copy of it would cost as much as the encryption.
    return sealParts(QByteArrayView(header, headerSize), payload, dir, nonce);
}

QByteArray ScreenCrypto::sealPlain(const QByteArray& plain, Dir dir, const QByteArray& nonce) const {
    return sealParts(plain, {}, dir, nonce);
}

QByteArray ScreenCrypto::sealParts(QByteArrayView head, QByteArrayView rest, Dir dir, const QByteArray& nonce) const {
    if (m_key.size() != 32 || nonce.size() != nonceSize) return {};
    const qsizetype plainSize = head.size() + rest.size();
    QByteArray box(nonceSize + plainSize + tagSize, Qt::Uninitialized);
    std::memcpy(box.data(), nonce.constData(), nonceSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char aad = static_cast<unsigned char>(dir);
    int len = 0, rest1 = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(box.data()) + nonceSize;
    // GCM is a stream: the parts encrypted one after the other give the
    // ciphertext of their concatenation.
    auto update = [&](QByteArrayView part, unsigned char* to, int& written) {
        written = 0;
        return part.isEmpty() ||
               EVP_EncryptUpdate(ctx.get(), to, &written, reinterpret_cast<const unsigned char*>(part.data()),
                                 int(part.size())) == 1;
    };
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(m_key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, &aad, 1) != 1 || !update(head, out, len) ||
        !update(rest, out + len, rest1) || EVP_EncryptFinal_ex(ctx.get(), out + len + rest1, &last) != 1 ||
        len + rest1 + last != plainSize ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, out + plainSize) != 1)
        return {};
    return box;
}

std::optional<ScreenCrypto::Opened> ScreenCrypto::open(const QByteArray& box, Dir dir) const {
    if (m_key.size() != 32 || box.size() < nonceSize + tagSize) return std::nullopt;
    const int textLen = int(box.size()) - nonceSize - tagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(box.constData());
    QByteArray plain(textLen, Qt::Uninitialized);
    QByteArray tag = box.right(tagSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char aad = static_cast<unsigned char>(dir);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(m_key.constData()),
                           in) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, &aad, 1) != 1 ||
        (textLen > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                          in + nonceSize, textLen) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1)
        return std::nullopt;
    unsigned char finalBlock[16];
    if (EVP_DecryptFinal_ex(ctx.get(), finalBlock, &len) != 1) return std::nullopt;
    if (plain.size() < headerSize) return std::nullopt;
    const auto kindByte = static_cast<quint8>(plain[0]);
    if (kindByte < 1 || kindByte > 8) return std::nullopt;
    return Opened{Kind(kindByte), qFromBigEndian<quint64>(plain.constData() + 1), plain.mid(headerSize)};
}
