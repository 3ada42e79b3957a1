#include "metrics/MetricReader.h"

#include "platform/NetworkInfo.h"
#include "platform/OutsideAddresses.h"
#include "platform/Ping.h"
#include "platform/Shell.h"

namespace {
// ping itself gives up after 2 s without an answer; this only ends a ping
// that hangs before sending (a stalled resolver, a stopped process).
constexpr int kPingLimitMs = 10000;
}  // namespace

NetInfo MetricReader::netInfo() const {
    NetInfo info;
    const auto [iface, ip] = NetworkInfo::chooseInterface(NetworkInfo::interfaceAddresses());
    info.iface = iface;
    info.localIP = ip;
    info.dns = NetworkInfo::readDnsServer(m_roots.etc);
    if (const auto args = Ping::arguments(probeAddress())) {
        const Ping::Result echo = Ping::parse(shell(QString::fromLatin1(Ping::kProgram), *args, kPingLimitMs));
        info.online = echo.online;
        info.latency = echo.latency;
    }
    return info;
}
