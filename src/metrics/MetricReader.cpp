#include "metrics/MetricReader.h"

#include "platform/KernelCounters.h"
#include "platform/ProcessList.h"

#include <ctime>
#include <sys/sysinfo.h>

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

// Unreadable meminfo: the installed memory, all of it free.
MemSample MetricReader::memory() const { return readMeminfo(m_roots.proc).mem; }

std::pair<MemSample, double> MetricReader::memoryAndSwap() const {
    const MemInfo info = readMeminfo(m_roots.proc);
    return {info.mem, info.swapUsed};
}

double MetricReader::swapUsed() const { return parseMeminfo(readFile(m_roots.proc + "/meminfo")).swapUsed; }

int MetricReader::memoryPressure() const { return parsePressure(readFile(m_roots.proc + "/pressure/memory")); }

std::pair<double, double> MetricReader::disk() const { return diskSpace(m_roots.statvfsPath); }

std::optional<BatterySample> MetricReader::battery() const { return readBattery(m_roots.sys + "/class/power_supply"); }

std::pair<quint64, quint64> MetricReader::netBytes() const { return parseNetDev(readFile(m_roots.proc + "/net/dev")); }
QVector<NamedBytes> MetricReader::netBytesPerInterface() const {
    return parseNetDevPerInterface(readFile(m_roots.proc + "/net/dev"));
}

// On the live machine the kernel answers load and uptime by system call, which
// costs far less than producing and parsing the /proc text on every pass.
bool MetricReader::live() const { return m_roots.proc == QLatin1String("/proc"); }

std::array<double, 3> MetricReader::loadAverages() const {
    if (live()) {
        struct sysinfo info {};
        if (::sysinfo(&info) != 0) return {0, 0, 0};
        const double scale = 1 << SI_LOAD_SHIFT;
        return {info.loads[0] / scale, info.loads[1] / scale, info.loads[2] / scale};
    }
    return parseLoadavg(readFile(m_roots.proc + "/loadavg"));
}

double MetricReader::uptime() const {
    if (live()) {
        timespec ts{};
        if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
        return ts.tv_sec + ts.tv_nsec / 1e9;
    }
    return parseUptime(readFile(m_roots.proc + "/uptime"));
}
