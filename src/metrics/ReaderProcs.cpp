#include "metrics/MetricReader.h"
#include "platform/ProcessList.h"

#include <QMutexLocker>

QVector<ProcInfo> MetricReader::topProcesses() {
    QMutexLocker lock(&m_procMutex);
    return m_procSampler->sample();
}
