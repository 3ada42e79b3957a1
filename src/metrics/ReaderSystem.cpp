#include "metrics/MetricReader.h"

#include "platform/SystemInfo.h"

namespace {
SystemInfo::Roots systemRoots(const MetricRoots& roots) { return {roots.proc, roots.sys, roots.etc}; }
}  // namespace

QString MetricReader::productName() const { return SystemInfo::productName(systemRoots(m_roots)); }

QString MetricReader::cpuBrand() const { return SystemInfo::readCpuBrand(systemRoots(m_roots)); }

QString MetricReader::osVersionId() const { return SystemInfo::osVersionId(systemRoots(m_roots)); }

QVector<std::pair<QString, int>> MetricReader::coreLayout() const {
    return SystemInfo::readCoreLayout(systemRoots(m_roots));
}

QString MetricReader::serialNumber() const { return SystemInfo::serialNumber(systemRoots(m_roots)); }

int MetricReader::logicalCpuCount() const { return SystemInfo::logicalCpuCount(systemRoots(m_roots)); }
