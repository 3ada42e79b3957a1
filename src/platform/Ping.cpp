#include "platform/Ping.h"

#include <QRegularExpression>
#include <arpa/inet.h>

namespace Ping {

std::optional<QStringList> arguments(const QString& target) {
    in_addr parsed{};
    if (inet_pton(AF_INET, target.toLatin1().constData(), &parsed) != 1) return std::nullopt;
    return QStringList{QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("2"), target};
}

Result parse(const QString& output) {
    static const QRegularExpression time(QStringLiteral("time=([0-9.]+)"));
    const auto m = time.match(output);
    Result r;
    if (!m.hasMatch()) return r;
    r.online = true;
    bool ok = false;
    const double ms = m.captured(1).toDouble(&ok);
    if (ok) r.latency = ms;
    return r;
}

}  // namespace Ping
