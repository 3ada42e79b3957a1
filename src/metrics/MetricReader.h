#pragma once
// The one object through which the store reads the machine's counters. Every
// reader is a plain synchronous call that never throws and yields its empty or
// zero value on failure. The parsing behind each lives in src/platform/ as pure
// functions over text, so tests feed captured files; `MetricRoots` points a
// reader at a fixture tree instead of the live /proc and /sys.

#include "metrics/Types.h"
#include "platform/DrmGpu.h"
#include "platform/SocketStats.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVector>
#include <array>
#include <memory>
#include <optional>
#include <utility>

struct MetricRoots {
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");
    QString etc = QStringLiteral("/etc");
    QString statvfsPath = QStringLiteral("/");
};

class ProcessSampler;  // CPU-percent baseline of the process list (platform/ProcessList.h)

class MetricReader {
public:
    explicit MetricReader(MetricRoots roots = {});
    ~MetricReader();
    MetricReader(const MetricReader&) = delete;
    MetricReader& operator=(const MetricReader&) = delete;

    const MetricRoots& roots() const { return m_roots; }

    // Kernel counters.
    CPUSample cpu();  // first call sets the baseline, answers zeros
    MemSample memory() const;
    std::pair<double, double> disk() const;              // (used, total) bytes of the volume holding "/"
    std::optional<BatterySample> battery() const;        // none without a battery
    std::pair<quint64, quint64> netBytes() const;        // (rx, tx) summed over counted interfaces
    QVector<NamedBytes> netBytesPerInterface() const;    // (rx, tx) of each counted interface
    QVector<NamedBytes> diskBytesPerDevice() const;      // (read, written) of each whole disk
    std::array<double, 3> loadAverages() const;          // 1, 5, 15 minutes; zeros on failure
    double uptime() const;                               // seconds since boot
    double swapUsed() const;                             // bytes
    std::pair<MemSample, double> memoryAndSwap() const;  // one read of both
    int memoryPressure() const;                          // 1 normal, 2 warning, 4 critical; 0 on failure

    // Process list (background task only; one caller at a time).
    QVector<ProcInfo> topProcesses();

    // GPU.
    GPUSample gpu() const;
    QHash<qint32, std::pair<QString, quint64>> gpuProcTimes() const;  // pid -> (name, ns)
    QHash<qint32, DrmGpu::ProcTime> gpuProcClients() const;           // the same with each pid's clients

    // Disk I/O totals and battery detail.
    std::pair<quint64, quint64> diskIO() const;  // (read, written) bytes since boot
    BatteryDetail batteryDetail() const;

    // Per-process network (background task only): process name -> (rx, tx) bytes.
    QHash<QString, std::pair<double, double>> netProcs();
    // The same table socket by socket (background task only). Who holds which
    // socket is remembered between calls, so a call costs little more than
    // the kernel's table once the first has walked every process. Sockets
    // whose both ends are on this machine are left out: their bytes never
    // cross a network interface, and the interface totals leave out loopback.
    QVector<SocketStats::Socket> netSockets();

    // Bluetooth devices (background task only).
    QVector<BTDevice> bluetooth() const;

    // Interface, address, DNS and latency (background task only).
    NetInfo netInfo() const;

    // What the machine is (SystemInfo): DMI product name, processor brand
    // from cpuinfo, os-release VERSION_ID, core layout, serial number.
    QString productName() const;
    QString cpuBrand() const;
    QString osVersionId() const;
    QVector<std::pair<QString, int>> coreLayout() const;
    QString serialNumber() const;
    int logicalCpuCount() const;

private:
    bool live() const;
    MetricRoots m_roots;
    // user, system, idle, nice per logical processor, as last read.
    QVector<std::array<quint64, 4>> m_prevTicks;
    std::unique_ptr<ProcessSampler> m_procSampler;
    QMutex m_procMutex;
    std::unique_ptr<SocketStats::Reader> m_sockets;
    QMutex m_socketsMutex;
    // Whole disks change rarely; the list is looked up again every 10 s.
    const QSet<QString>& diskDevices() const;
    mutable QSet<QString> m_diskDevices;
    mutable double m_diskDevicesAt = -1e9;
};
