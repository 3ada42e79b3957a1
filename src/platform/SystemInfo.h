#pragma once
// What the machine is, rather than what it is doing: model, processor name,
// operating system, processor layout and serial number. Each reader takes
// its roots (the live /proc, /sys and /etc, or a fixture tree); the parsers
// are pure functions over text.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>
#include <utility>

namespace SystemInfo {

struct Roots {
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");
    QString etc = QStringLiteral("/etc");
};

// The machine's product name: <sys>/class/dmi/id/product_name, else the
// device-tree model (<proc>/device-tree/model) that boards without DMI give;
// empty when neither can be read.
QString productName(const Roots& roots);

// cpuBrand() of <proc>/cpuinfo ("AMD Ryzen 5 5600X 6-Core Processor").
QString readCpuBrand(const Roots& roots);

// VERSION_ID of <etc>/os-release (else <etc>/../usr/lib/os-release), e.g. "12";
// empty when absent.
QString osVersionId(const Roots& roots);

// The first "model name" value of a /proc/cpuinfo text, white space collapsed;
// else the first "Hardware" value; else empty.
QString cpuBrand(const QByteArray& cpuinfo);

// KEY=VALUE lines of an os-release file, quotes and backslash escapes removed.
QHash<QString, QString> parseOsRelease(const QByteArray& text);

// A kernel CPU list ("0-3,8,10-11") as sorted, distinct numbers; malformed
// parts are skipped.
QVector<int> parseCpuList(const QByteArray& text);

// The numbers N of the "cpuN" lines of a /proc/stat text (the online logical
// processors, in the order the per-core loads come in).
QVector<int> onlineCpus(const QByteArray& procStat);

// Logical processors: the cpuN lines of <proc>/stat, else the count of
// <sys>/devices/system/cpu/online; 0 when neither can be read.
int logicalCpuCount(const Roots& roots);

// True when the kernel splits the processors into performance and efficiency
// cores (<sys>/devices/cpu_core and cpu_atom both list processors).
bool isHybrid(const Roots& roots);

// One (label, level) per logical processor, in processor number order so that
// label i names the i-th per-core load. On a hybrid processor, performance
// cores are level 0 ("Performance core 1"...) and efficiency cores level 1
// ("Efficiency core 1"...), each numbered from 1 in its own level; a
// processor in neither list counts as a performance core. Without a split,
// ("Core 1", 0) to ("Core n", 0) for n = max(1, `logicalCount`).
QVector<std::pair<QString, int>> coreLayout(const QVector<int>& cpus, const QVector<int>& performance,
                                            const QVector<int>& efficiency, int logicalCount);
QVector<std::pair<QString, int>> readCoreLayout(const Roots& roots);

// <sys>/class/dmi/id/product_serial, trimmed; empty when unreadable (it is
// readable by root only on most machines).
QString serialNumber(const Roots& roots);

}  // namespace SystemInfo
