#include "metrics/MetricReader.h"

#include "platform/BatteryInfo.h"
#include "platform/DiskStats.h"
#include "platform/KernelCounters.h"

std::pair<quint64, quint64> MetricReader::diskIO() const {
    const QSet<QString> devices = DiskStats::wholeDevices(m_roots.sys + "/block");
    if (devices.isEmpty()) return {0, 0};
    return DiskStats::parseDiskstats(KernelCounters::readFile(m_roots.proc + "/diskstats"), devices);
}

BatteryDetail MetricReader::batteryDetail() const {
    return BatteryInfo::readDetail(m_roots.sys + "/class/power_supply");
}
