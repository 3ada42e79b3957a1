#include "metrics/ProcIO.h"
#include "metrics/CounterDelta.h"

#include "platform/ProcessList.h"

#include <QMutexLocker>
#include <algorithm>

using namespace ProcessList;

ProcIO::ProcIO(QString procRoot) : m_procRoot(std::move(procRoot)), m_prevT(monotonicSeconds()) {}

QVector<IOProc> ProcIO::sample() {
    QMutexLocker lock(&m_mutex);
    // Read the clock only once the lock is held: a caller that waited must not
    // measure against a baseline taken after its own time.
    return sampleLocked(monotonicSeconds());
}

QVector<IOProc> ProcIO::sample(double now) {
    QMutexLocker lock(&m_mutex);
    return sampleLocked(now);
}

QVector<IOProc> ProcIO::sampleLocked(double now) {
    QVector<IOProc> rows;
    const ProcWalk walk(m_procRoot);
    const QVector<qint32>& pids = walk.pids();
    if (pids.isEmpty()) return rows;  // unreadable listing: the baseline stays as it was

    const double d = std::max(now - m_prevT, 0.1);
    QHash<qint32, Seen> cur;
    cur.reserve(pids.size());
    char buf[4096];
    for (const qint32 pid : pids) {
        qint64 n = walk.read(pid, "io", buf, sizeof buf);
        if (n <= 0) continue;  // another user's process, or gone
        const auto io = parseIo(QByteArrayView(buf, n));
        if (!io) continue;

        n = walk.read(pid, "stat", buf, sizeof buf);
        if (n <= 0) continue;
        const auto st = parseStat(QByteArrayView(buf, n));
        if (!st || st->pid != pid) continue;

        const Seen seen{st->startTime, io->first, io->second};
        cur.insert(pid, seen);
        const auto prev = m_prev.constFind(pid);
        if (prev == m_prev.cend() || prev->startTime != seen.startTime) continue;
        // A counter that went back belongs to another process than the baseline.
        const auto read = counterDelta(prev->read, seen.read);
        const auto written = counterDelta(prev->written, seen.written);
        if (!read || !written) continue;
        const double a = static_cast<double>(*read) / d;
        const double b = static_cast<double>(*written) / d;
        if (a + b > 0) rows.push_back(IOProc{pid, programName(walk.fd(), pid, st->comm), a, b});
    }
    m_prev = std::move(cur);
    m_prevT = now;
    std::stable_sort(rows.begin(), rows.end(), [](const IOProc& x, const IOProc& y) { return x.a + x.b > y.a + y.b; });
    return rows;
}
