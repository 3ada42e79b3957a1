#include "metrics/MetricReader.h"

#include "platform/Shell.h"
#include "platform/SocketStats.h"

QHash<QString, std::pair<double, double>> MetricReader::netProcs() const {
    const QString tool = SocketStats::toolPath();
    if (tool.isEmpty()) return {};
    // The tool answers from the kernel in milliseconds; the limit only guards
    // the background task against a tool that hangs.
    return SocketStats::parse(shell(tool, SocketStats::arguments(), 10000));
}

QVector<SocketStats::Socket> MetricReader::netSockets() const { return SocketStats::read(); }
