// Which interface and address are reported, which DNS server, and the whole
// reader against loopback.

#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/NetworkInfo.h"

#include <QScopeGuard>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

using NetworkInfo::Address;

TEST(NetworkInfoChoice, FirstIPv4OnAPhysicalInterface) {
    struct Case {
        const char* what;
        QVector<Address> list;
        QString iface, ip;
    };
    const Address lo{"lo", AF_INET, "127.0.0.1"};
    const Case cases[] = {
        {"loopback only", {lo}, "", ""},
        {"tunnel and loopback only", {lo, {"tun0", AF_INET, "10.8.0.2"}, {"wg0", AF_INET, "10.6.0.1"}}, "", ""},
        {"IPv6 only on the link", {lo, {"enp3s0", AF_PACKET, ""}, {"enp3s0", AF_INET6, ""}}, "", ""},
        {"two wired, first in list order wins",
         {lo, {"enp3s0", AF_INET6, ""}, {"enp3s0", AF_INET, "192.168.1.20"}, {"eth1", AF_INET, "10.0.0.5"}},
         "enp3s0",
         "192.168.1.20"},
        {"wireless behind a VPN",
         {{"tun0", AF_INET, "10.8.0.2"}, {"wlp2s0", AF_INET, "192.168.178.33"}},
         "wlp2s0",
         "192.168.178.33"},
        {"bridges and containers are not the machine's link",
         {{"docker0", AF_INET, "172.17.0.1"}, {"virbr0", AF_INET, "192.168.122.1"}, {"wwan0", AF_INET, "100.64.1.9"}},
         "wwan0",
         "100.64.1.9"},
        {"nothing", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [iface, ip] = NetworkInfo::chooseInterface(c.list);
        EXPECT_EQ(iface, c.iface);
        EXPECT_EQ(ip, c.ip);
    }
}

TEST(NetworkInfoChoice, ThisMachinesListConvertsAddresses) {
    // Every machine has loopback; its address must come out in dotted form.
    bool sawLoopback = false;
    for (const Address& a : NetworkInfo::interfaceAddresses())
        if (a.name == "lo" && a.family == AF_INET) sawLoopback = a.ip == "127.0.0.1";
    EXPECT_TRUE(sawLoopback);
}

TEST(NetworkInfoDns, FirstNameserver) {
    EXPECT_EQ(NetworkInfo::firstNameserver(
                  "# nameserver 10.0.0.1\n;comment\nsearch lan\nnameserver\tfd00::1\nnameserver 192.0.2.1\n"),
              "fd00::1");
    EXPECT_EQ(NetworkInfo::firstNameserver("nameserver\n"), "");
    EXPECT_EQ(NetworkInfo::firstNameserver("nameservers 192.0.2.1\n"), "");
    EXPECT_EQ(NetworkInfo::firstNameserver(""), "");
}

TEST(NetworkInfoDns, ResolvedStubLooksThroughToItsUpstream) {
    struct Case {
        const char* tree;
        QString dns;
    };
    const Case cases[] = {
        {"network/plain", "192.168.1.1"},
        {"network/resolved", "192.168.178.1"},
        {"network/stub-only", "127.0.0.53"},  // resolved's own list unreadable
        {"network/empty", ""},
        {"network/no-such-tree", ""},
    };
    for (const Case& c : cases) {
        const QString root = fixturePath(c.tree);
        EXPECT_EQ(NetworkInfo::readDnsServer(root + "/etc", root + "/run"), c.dns) << c.tree;
    }
    // The upstream file only counts behind the stub.
    EXPECT_EQ(NetworkInfo::dnsServer("nameserver 192.0.2.9\n", "nameserver 192.0.2.1\n"), "192.0.2.9");
    EXPECT_EQ(NetworkInfo::dnsServer("nameserver 127.0.0.53\n", "# no servers\n"), "127.0.0.53");
}

TEST(NetworkInfoReader, ProbesLoopbackAndReadsRootedResolvConf) {
    ASSERT_EQ(qEnvironmentVariable("VORLA_PROBE_ADDRESS"), "127.0.0.1");
    MetricRoots roots;
    roots.etc = fixturePath("network/plain/etc");
    const NetInfo info = MetricReader(roots).netInfo();
    EXPECT_EQ(info.dns, "192.168.1.1");
    // ping may be missing or not permitted where the tests run; whatever it
    // answered, a latency comes only with a reply.
    EXPECT_EQ(info.online, info.latency.has_value());
    if (info.online) { EXPECT_GE(*info.latency, 0.0); }
    EXPECT_EQ(info.iface.isEmpty(), info.localIP.isEmpty());
}

TEST(NetworkInfoReader, ProbeAddressThatIsNotAnAddressNeverReachesPing) {
    const QByteArray saved = qgetenv("VORLA_PROBE_ADDRESS");
    const auto restore = qScopeGuard([&] { qputenv("VORLA_PROBE_ADDRESS", saved); });
    MetricRoots roots;
    roots.etc = fixturePath("network/empty/etc");
    for (const char* bad : {"-f", "--help", "localhost"}) {
        qputenv("VORLA_PROBE_ADDRESS", bad);
        const NetInfo info = MetricReader(roots).netInfo();
        EXPECT_FALSE(info.online) << bad;
        EXPECT_FALSE(info.latency.has_value()) << bad;
        EXPECT_EQ(info.dns, "");
    }
}
