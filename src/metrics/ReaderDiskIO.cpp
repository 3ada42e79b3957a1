#include "metrics/MetricReader.h"

#include "platform/BatteryInfo.h"
#include "platform/DiskStats.h"
#include "platform/KernelCounters.h"

#include <chrono>

const QSet<QString>& MetricReader::diskDevices() const {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (now - m_diskDevicesAt >= 10.0) {
        m_diskDevices = DiskStats::wholeDevices(m_roots.sys + "/block");
        m_diskDevicesAt = now;
    }
    return m_diskDevices;
}

std::pair<quint64, quint64> MetricReader::diskIO() const {
    if (diskDevices().isEmpty()) return {0, 0};
    return DiskStats::parseDiskstats(KernelCounters::readFile(m_roots.proc + "/diskstats"), m_diskDevices);
}

QVector<NamedBytes> MetricReader::diskBytesPerDevice() const {
    if (diskDevices().isEmpty()) return {};
    return DiskStats::parseDiskstatsPerDevice(KernelCounters::readFile(m_roots.proc + "/diskstats"), m_diskDevices);
}

BatteryDetail MetricReader::batteryDetail() const {
    return BatteryInfo::readDetail(m_roots.sys + "/class/power_supply");
}
