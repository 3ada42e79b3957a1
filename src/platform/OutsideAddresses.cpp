#include "platform/OutsideAddresses.h"

namespace {
QString fromEnv(const char* name, const char* fallback) {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}
}  // namespace

QString probeAddress() { return fromEnv("VORLA_PROBE_ADDRESS", "1.1.1.1"); }
QString relayBase() { return qEnvironmentVariable("VORLA_RELAY_BASE"); }
QString pushBase() { return fromEnv("VORLA_PUSH_BASE", "https://push.vorla.app"); }
QString releasesApi() { return fromEnv("VORLA_RELEASES_API", "https://api.github.com"); }
QString releaseOwner() { return QStringLiteral("vorla"); }
QString releaseRepo() { return QStringLiteral("vorla"); }

QStringList releaseHosts() {
    QStringList hosts;
    for (const QString& h : fromEnv("VORLA_RELEASE_HOSTS", "github.com,githubusercontent.com").split(QLatin1Char(',')))
        if (const QString t = h.trimmed().toLower(); !t.isEmpty()) hosts << t;
    return hosts;
}

QString makerName() { return QStringLiteral("The Vorla developers"); }
QString makerSite() { return QStringLiteral("https://vorla.dev"); }
QString contactAddress() { return QStringLiteral("hello@vorla.app"); }
QString productSite() { return QStringLiteral("https://vorla.app"); }
QString releaseRepository() { return QStringLiteral("https://github.com/vorla/vorla"); }
