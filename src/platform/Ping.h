#pragma once
// One ICMP echo through iputils ping, and what its output says.

#include <QString>
#include <QStringList>
#include <optional>

namespace Ping {

inline constexpr char kProgram[] = "/bin/ping";

// One request, giving up 2 s after sending it (-W; -t would set the TTL).
// None when `target` is not a dotted IPv4 address, so that no configured
// value can reach ping as an option or a host name to resolve.
std::optional<QStringList> arguments(const QString& target);

struct Result {
    bool online = false;
    std::optional<double> latency;  // milliseconds
};

// The first "time=<number>" of ping's standard output: online, with that
// latency (absent when the number does not parse, as "time=1.2.3"). No
// match (no reply, an unknown host, no program): offline.
Result parse(const QString& output);

}  // namespace Ping
