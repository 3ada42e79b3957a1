#pragma once
// Small cryptographic helpers over OpenSSL.

#include <QString>
#include <optional>

namespace Crypto {

// A fresh pairing code: 24 bytes from the system's secure random source in
// base64url without padding (32 characters). None when the random source
// fails, so no code is ever made of unfilled bytes.
std::optional<QString> newToken();

}  // namespace Crypto
