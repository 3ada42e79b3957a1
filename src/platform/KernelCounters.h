#pragma once
// Pure parsers for the kernel's counter files, and the small readers that feed
// them from a root directory (the live /proc and /sys, or a fixture tree).

#include "platform/Records.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace KernelCounters {

// Per processor from /proc/stat's cpuN lines: {user, system, idle, nice} where
// system folds in irq and softirq and idle folds in iowait. Empty when none.
using Ticks = std::array<quint64, 4>;
QVector<Ticks> parseCpuTicks(const QByteArray& procStat);

// Busy fractions between two tick snapshots. Different processor counts give
// one zero per current processor. A counter that went back advances by 0.
CPUSample cpuBetween(const QVector<Ticks>& prev, const QVector<Ticks>& cur);

// /proc/meminfo mapped onto the memory record:
//   total      = MemTotal
//   free       = MemFree
//   wired      = SUnreclaim + KernelStack + PageTables (kernel memory that cannot be paged or dropped)
//   compressed = Zswap (compressed pages held in RAM), 0 without zswap
//   app        = MemTotal - MemAvailable - wired - compressed, at least 0
//   used       = app + wired + compressed
// File-backed caches the kernel can drop count as neither used nor free.
struct MemInfo {
    MemSample mem;
    double swapUsed = 0;  // SwapTotal - SwapFree
    bool ok = false;
};
MemInfo parseMeminfo(const QByteArray& meminfo);

// Installed memory in bytes from sysinfo() (totalram x mem_unit); 0 when the
// call fails.
double installedMemory();

// Where readMeminfo takes the installed memory from when meminfo fails.
using InstalledMemory = std::function<double()>;

// /proc/meminfo under `procRoot`. When it cannot be read or has no MemTotal,
// the sample still shows the installed memory, all of it free (ok stays
// false, swap 0): `installed` answers it; without one, the live /proc asks
// the kernel (installedMemory) and any other root knows nothing (0).
MemInfo readMeminfo(const QString& procRoot, const InstalledMemory& installed = {});

// Memory pressure level from /proc/pressure/memory: 4 (critical) when the
// "full" 10 s average is at least 5 %, 2 (warning) when the "some" 10 s
// average is at least 10 %, else 1; 0 when the file cannot be parsed.
int parsePressure(const QByteArray& psi);

// Cumulative (rx, tx) bytes of the counted interfaces in /proc/net/dev:
// physical and tunnel links (en*, eth*, wl*, ww*, tun*, wg*, ppp*), never lo,
// bridges or virtual Ethernet pairs.
bool isCountedInterface(const QString& name);
std::pair<quint64, quint64> parseNetDev(const QByteArray& netDev);
// The same counted interfaces one by one, in the file's order: (rx, tx) bytes.
QVector<NamedBytes> parseNetDevPerInterface(const QByteArray& netDev);

// Battery from a power_supply class directory (e.g. /sys/class/power_supply):
// the first supply of type "Battery" with a "capacity" gives the sample;
// onAC is any "Mains"/"USB" supply reporting online, or a battery that is not
// discharging when the machine has no such supply.
std::optional<BatterySample> readBattery(const QString& powerSupplyDir);

std::array<double, 3> parseLoadavg(const QByteArray& loadavg);
double parseUptime(const QByteArray& uptime);

// (used, total) bytes of the file system holding `path`.
std::pair<double, double> diskSpace(const QString& path);
// Type of the file system mounted at `mountPoint`, from a mounts table ("ext4").
QString fileSystemType(const QByteArray& mounts, const QString& mountPoint = QStringLiteral("/"));

QByteArray readFile(const QString& path, qint64 maxBytes = 1 << 20);

// The names in a directory, "." and ".." left out, in no particular order;
// empty when it cannot be read.
QStringList entryNames(const QString& dir);

}  // namespace KernelCounters
