#include "metrics/MetricReader.h"

#include "platform/SocketStats.h"

#include <unistd.h>

QHash<QString, std::pair<double, double>> MetricReader::netProcs() { return SocketStats::sumByName(netSockets()); }

QVector<SocketStats::Socket> MetricReader::netSockets() {
    // The self-test may call beside the process task: the holders' memory is
    // one object, so callers take turns.
    const QMutexLocker lock(&m_socketsMutex);
    if (!m_sockets) m_sockets = std::make_unique<SocketStats::Reader>(m_roots.proc, ::geteuid());
    QVector<SocketStats::Socket> sockets = m_sockets->read();
    sockets.removeIf([](const SocketStats::Socket& s) { return s.local; });
    return sockets;
}
