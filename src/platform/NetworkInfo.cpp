#include "platform/NetworkInfo.h"

#include "platform/KernelCounters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace NetworkInfo {

QVector<Address> interfaceAddresses() {
    QVector<Address> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        Address entry;
        entry.name = QString::fromLocal8Bit(a->ifa_name);
        entry.family = a->ifa_addr ? a->ifa_addr->sa_family : 0;
        if (entry.family == AF_INET) {
            char buf[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) entry.ip = QString::fromLatin1(buf);
        }
        out.push_back(entry);
    }
    freeifaddrs(list);
    return out;
}

bool isPhysicalInterface(const QString& name) {
    for (const char* p : {"en", "eth", "wl", "ww"})
        if (name.startsWith(QLatin1String(p))) return true;
    return false;
}

std::pair<QString, QString> chooseInterface(const QVector<Address>& addresses) {
    for (const Address& a : addresses)
        if (a.family == AF_INET && !a.ip.isEmpty() && isPhysicalInterface(a.name)) return {a.name, a.ip};
    return {};
}

QString firstNameserver(const QByteArray& resolvConf) {
    for (const QByteArray& raw : resolvConf.split('\n')) {
        const QList<QByteArray> f = raw.simplified().split(' ');
        if (f.size() >= 2 && f[0] == "nameserver") return QString::fromLatin1(f[1]);
    }
    return {};
}

QString dnsServer(const QByteArray& etcResolvConf, const QByteArray& resolvedConf) {
    const QString first = firstNameserver(etcResolvConf);
    if (first != QLatin1String(kResolvedStub)) return first;
    const QString upstream = firstNameserver(resolvedConf);
    return upstream.isEmpty() ? first : upstream;
}

QString readDnsServer(const QString& etcRoot, const QString& runRoot) {
    const QByteArray etc = KernelCounters::readFile(etcRoot + QStringLiteral("/resolv.conf"), 64 * 1024);
    // resolved's own file is only consulted behind its stub.
    const QByteArray resolved =
        firstNameserver(etc) == QLatin1String(kResolvedStub)
            ? KernelCounters::readFile(runRoot + QStringLiteral("/systemd/resolve/resolv.conf"), 64 * 1024)
            : QByteArray();
    return dnsServer(etc, resolved);
}

}  // namespace NetworkInfo
