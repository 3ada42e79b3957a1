#pragma once
// Per-process network rates from successive socket tables (SocketStats).
//
// Rates are taken per socket, by inode, and only then summed per process
// name: a socket that closed between two tables takes nothing from the rate
// of its process's other sockets, and one that opened in between carried all
// of its bytes since the last table (its counters started at zero). Traffic
// of a connection that opened and closed entirely between two tables is
// never seen. Sockets without an inode cannot be followed and are left out.
//
// Not thread-safe: one owner calls it, from one thread at a time.

#include "metrics/Types.h"
#include "platform/SocketStats.h"

#include <QHash>
#include <QVector>
#include <optional>

class NetProcSampler {
public:
    // Rows for the interval since the previous table, `t` in seconds. None for
    // the first table after construction or reset(): it only sets the
    // baselines. Otherwise, per name with traffic, IOProc{id = low 32 bits of
    // qHash(name), name, a = received/s, b = sent/s}, largest a + b first
    // (stable), at most 8. A socket owned by several names counts for each.
    std::optional<QVector<IOProc>> sample(const QVector<SocketStats::Socket>& sockets, double t);

    // Forgets the baselines: the next table answers none.
    void reset();

    static constexpr int maxRows = 8;

private:
    struct Counters {
        double received = 0;
        double sent = 0;
    };
    QHash<quint64, Counters> m_base;  // by inode
    double m_t0 = 0;
    bool m_haveBase = false;
};
