#pragma once
// Per-process disk I/O rates from /proc/PID/io, measured against the previous
// call. The kernel lets a process read only the io file of processes it may
// trace (normally the user's own), so other users' processes are left out.

#include "metrics/Types.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVector>

class ProcIO {
public:
    explicit ProcIO(QString procRoot = QStringLiteral("/proc"));

    // Processes whose read or write bytes moved since the previous call, as
    // bytes per second (a = read, b = written), in descending order of a + b;
    // equal sums keep pid order. The first call only sets the baseline. Calls
    // never overlap: a second caller waits for the first to finish.
    QVector<IOProc> sample();
    // The same at a given time on the monotonic clock, in seconds.
    QVector<IOProc> sample(double now);

private:
    QVector<IOProc> sampleLocked(double now);

    struct Seen {
        quint64 startTime = 0;  // tells a reused pid apart
        quint64 read = 0;
        quint64 written = 0;
    };
    QMutex m_mutex;
    QString m_procRoot;
    QHash<qint32, Seen> m_prev;
    double m_prevT;
};
