#include "platform/OutsideAddresses.h"

namespace {
QString fromEnv(const char* name, const char* fallback) {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}
}  // namespace

QString probeAddress() { return fromEnv("VORLA_PROBE_ADDRESS", "1.1.1.1"); }
QString relayBase() { return fromEnv("VORLA_RELAY_BASE", "wss://relay.vorla.app/vorla/relay"); }
QString pushBase() { return fromEnv("VORLA_PUSH_BASE", "https://push.vorla.app"); }
QString releasesApi() { return fromEnv("VORLA_RELEASES_API", "https://api.github.com/repos/vorla/vorla"); }

QString makerName() { return QStringLiteral("The Vorla developers"); }
QString makerSite() { return QStringLiteral("https://vorla.dev"); }
QString contactAddress() { return QStringLiteral("hello@vorla.app"); }
QString productSite() { return QStringLiteral("https://vorla.app"); }
QString releaseRepository() { return QStringLiteral("https://github.com/vorla/vorla"); }
