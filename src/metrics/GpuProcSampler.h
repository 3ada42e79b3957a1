#pragma once
// Per-process GPU shares from successive readings of DRM client times
// (DrmGpu::readProcClients).
//
// A shared client's time is credited to one holder only; when that holder
// exits, the next one inherits the client's whole accumulated time at once.
// A share is therefore taken only when a process holds the same clients as
// in the previous reading: a changed set starts a fresh baseline for that
// process (share 0 this interval). Shares are fractions of one interval,
// never above 1, never negative or non-finite.
//
// Not thread-safe: one owner calls it, from one thread at a time.

#include "metrics/Types.h"
#include "platform/DrmGpu.h"

#include <QHash>
#include <QVector>
#include <optional>

class GpuProcSampler {
public:
    // Rows for the interval since the previous reading, `t` in seconds. None
    // for the first reading after construction or reset(): it only sets the
    // baseline. Otherwise one IOProc{pid, name, a = share, b = 0} per process
    // of `cur`, largest share first; equal shares in pid order. A process seen
    // for the first time, or with other clients than before, gets 0.
    std::optional<QVector<IOProc>> sample(const QHash<qint32, DrmGpu::ProcTime>& cur, double t);

    // Forgets the baseline: the next reading answers none.
    void reset();

private:
    QHash<qint32, DrmGpu::ProcTime> m_prev;
    double m_t0 = 0;
    bool m_haveBase = false;
};
