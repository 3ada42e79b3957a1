#pragma once
// Process list read from /proc, with CPU percent from the difference between
// two passes (recent load), not the lifetime average.

#include "metrics/Types.h"

#include <QString>
#include <QVector>

class ProcessSampler {
public:
    explicit ProcessSampler(QString procRoot = QStringLiteral("/proc"));
    QVector<ProcInfo> sample();

private:
    QString m_procRoot;
};
