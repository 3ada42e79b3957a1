#include "metrics/MetricReader.h"

#include "platform/KernelCounters.h"
#include "platform/ProcessList.h"

using namespace KernelCounters;

MetricReader::MetricReader(MetricRoots roots)
    : m_roots(std::move(roots)), m_procSampler(std::make_unique<ProcessSampler>(m_roots.proc)) {}

MetricReader::~MetricReader() = default;

CPUSample MetricReader::cpu() {
    const QVector<Ticks> cur = parseCpuTicks(readFile(m_roots.proc + "/stat"));
    if (cur.isEmpty()) return {};
    CPUSample s = cpuBetween(m_prevTicks, cur);
    m_prevTicks = cur;
    return s;
}

MemSample MetricReader::memory() const {
    const MemInfo info = parseMeminfo(readFile(m_roots.proc + "/meminfo"));
    if (info.ok) return info.mem;
    MemSample s;  // unreadable: everything counts as free
    return s;
}

std::pair<MemSample, double> MetricReader::memoryAndSwap() const {
    const MemInfo info = parseMeminfo(readFile(m_roots.proc + "/meminfo"));
    return {info.ok ? info.mem : MemSample{}, info.swapUsed};
}

double MetricReader::swapUsed() const { return parseMeminfo(readFile(m_roots.proc + "/meminfo")).swapUsed; }

int MetricReader::memoryPressure() const { return parsePressure(readFile(m_roots.proc + "/pressure/memory")); }

std::pair<double, double> MetricReader::disk() const { return diskSpace(m_roots.statvfsPath); }

std::optional<BatterySample> MetricReader::battery() const {
    return readBattery(m_roots.sys + "/class/power_supply");
}

std::pair<quint64, quint64> MetricReader::netBytes() const { return parseNetDev(readFile(m_roots.proc + "/net/dev")); }

std::array<double, 3> MetricReader::loadAverages() const { return parseLoadavg(readFile(m_roots.proc + "/loadavg")); }

double MetricReader::uptime() const { return parseUptime(readFile(m_roots.proc + "/uptime")); }
