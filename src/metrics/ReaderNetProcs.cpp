#include "metrics/MetricReader.h"

#include "platform/SocketStats.h"

#include <unistd.h>

QHash<QString, std::pair<double, double>> MetricReader::netProcs() { return SocketStats::sumByName(netSockets()); }

QVector<SocketStats::Socket> MetricReader::netSockets() {
    // The self-test may call beside the process task: the holders' memory is
    // one object, so callers take turns.
    const QMutexLocker lock(&m_socketsMutex);
    // Loopback traffic is no network traffic (the interface totals leave it
    // out too), so its connections' holders are not even looked for.
    if (!m_sockets)
        m_sockets = std::make_unique<SocketStats::Reader>(m_roots.proc, ::geteuid(), SocketStats::Reader::Local::Skip);
    return m_sockets->read();
}
