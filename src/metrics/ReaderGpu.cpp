#include "metrics/MetricReader.h"

#include "platform/DrmGpu.h"

GPUSample MetricReader::gpu() const { return DrmGpu::readGpu(m_roots.sys + "/class/drm"); }

QHash<qint32, std::pair<QString, quint64>> MetricReader::gpuProcTimes() const {
    return DrmGpu::readProcTimes(m_roots.proc, m_roots.sys + "/class/drm");
}

QHash<qint32, DrmGpu::ProcTime> MetricReader::gpuProcClients() const {
    return DrmGpu::readProcClients(m_roots.proc, m_roots.sys + "/class/drm");
}
