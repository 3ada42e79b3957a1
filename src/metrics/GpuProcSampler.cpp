#include "metrics/GpuProcSampler.h"

#include "metrics/CounterDelta.h"

#include <algorithm>
#include <cmath>

void GpuProcSampler::reset() {
    m_prev.clear();
    m_haveBase = false;
}

std::optional<QVector<IOProc>> GpuProcSampler::sample(const QHash<qint32, DrmGpu::ProcTime>& cur, double t) {
    std::optional<QVector<IOProc>> result;
    if (m_haveBase) {
        const double ns = (t - m_t0) * 1e9;
        QVector<qint32> pids = cur.keys();
        std::sort(pids.begin(), pids.end());
        QVector<IOProc> rows;
        rows.reserve(pids.size());
        for (const qint32 pid : pids) {
            const DrmGpu::ProcTime& now = cur[pid];
            double share = 0;
            const auto prev = m_prev.constFind(pid);
            // A reused pid whose counter went back starts over rather than wrapping.
            if (prev != m_prev.constEnd() && prev->clients == now.clients && ns > 0)
                share = static_cast<double>(counterDelta(prev->ns, now.ns).value_or(0)) / ns;
            // Engines of one client run side by side, and a clock that jumped
            // shortens the interval: a share beyond the whole interval says
            // nothing true about the process.
            if (!std::isfinite(share) || share < 0) share = 0;
            rows.push_back(IOProc{pid, now.name, std::min(share, 1.0), 0});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const IOProc& x, const IOProc& y) { return x.a > y.a; });
        result = rows;
    }
    m_prev = cur;
    m_t0 = t;
    m_haveBase = true;
    return result;
}
