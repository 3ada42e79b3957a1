#pragma once
// Per-process disk I/O rates from /proc/PID/io, measured against the previous call.

#include "metrics/Types.h"

#include <QString>
#include <QVector>

class ProcIO {
public:
    explicit ProcIO(QString procRoot = QStringLiteral("/proc"));
    // Rows in descending order of a + b (read + written bytes per second).
    QVector<IOProc> sample();

private:
    QString m_procRoot;
};
