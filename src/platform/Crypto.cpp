#include "platform/Crypto.h"

#include <QByteArray>
#include <openssl/rand.h>

std::optional<QString> Crypto::newToken() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
