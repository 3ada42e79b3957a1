#include "remote/RemoteSettings.h"

#include "platform/Crypto.h"
#include "platform/Defaults.h"

#include <algorithm>
#include <cmath>

namespace RemoteSettings {

// Never truncated to 16 bits: a whole number outside the port range stays
// outside it (clamped to stay an int).
int port(const Defaults& settings) {
    const double v = settings.number(Settings::Key::RemotePort);
    if (!std::isfinite(v) || v != std::floor(v)) return 8765;
    return static_cast<int>(std::clamp(v, -1.0, 1e6));
}

QString pairingCode(Defaults& settings) {
    const QString stored = settings.text(Settings::Key::RemoteToken);
    if (!stored.isEmpty()) return stored;
    const auto code = Crypto::newToken();
    if (!code) return QString();
    settings.set(Settings::Key::RemoteToken, *code);
    return *code;
}

}  // namespace RemoteSettings
