#pragma once
// The machine's own address and its first DNS server.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <utility>

namespace NetworkInfo {

struct Address {
    QString name;    // interface name
    int family = 0;  // AF_INET, AF_INET6, AF_PACKET...
    QString ip;      // dotted decimal for AF_INET, else empty
};

// getifaddrs in the system's order; empty when the list cannot be read.
QVector<Address> interfaceAddresses();

// Interfaces that can carry the machine's own address: wired (en*, eth*),
// wireless (wl*) and mobile broadband (ww*). Tunnels (tun*, wg*, ppp*) count
// towards traffic totals but are never reported as the local address, and
// neither is loopback.
bool isPhysicalInterface(const QString& name);

// (interface, IPv4 address) of the first IPv4 entry on a physical interface;
// both empty when there is none.
std::pair<QString, QString> chooseInterface(const QVector<Address>& addresses);

// The first "nameserver" of a resolv.conf text; empty when none.
QString firstNameserver(const QByteArray& resolvConf);

// systemd-resolved's local stub, which stands in front of the real servers.
inline constexpr char kResolvedStub[] = "127.0.0.53";

// The first server of <etc>/resolv.conf. When that is the resolved stub, the
// first server of `resolvedConf` (resolved's own list of upstream servers)
// when it names one; otherwise the stub itself.
QString dnsServer(const QByteArray& etcResolvConf, const QByteArray& resolvedConf);

// dnsServer over <etcRoot>/resolv.conf and <runRoot>/systemd/resolve/resolv.conf.
QString readDnsServer(const QString& etcRoot, const QString& runRoot = QStringLiteral("/run"));

}  // namespace NetworkInfo
