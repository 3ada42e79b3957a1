#include "metrics/MetricReader.h"
#include "platform/ProcessList.h"

#include <QMutexLocker>
#include <QThread>

// CPU percent needs two passes. Without an earlier one (the first time a list
// is asked for), take a short baseline first so the busiest processes show at
// once instead of everything reading 0 % until the next pass. Only ever called
// from the background process task, so the short wait blocks no view.
QVector<ProcInfo> MetricReader::topProcesses() {
    QMutexLocker lock(&m_procMutex);
    if (!m_procSampler->hasBaseline()) {
        m_procSampler->sample();
        QThread::msleep(250);
    }
    return m_procSampler->sample();
}
