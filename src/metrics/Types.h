#pragma once
// The metric groups through which consumers ask the store for samples, and
// the value records (platform/Records.h) every reader produces.

#include "platform/Records.h"

#include <QFlags>

// One bit per metric group. Consumers combine them into a `Need`:
//   Metric::Cpu | Metric::Temps | Metric::Procs
enum class Metric : int {
    Cpu = 1 << 0,
    Gpu = 1 << 1,
    Mem = 1 << 2,
    Disk = 1 << 3,
    NetRate = 1 << 4,
    Battery = 1 << 5,
    Temps = 1 << 6,      // temperatures and fans, at most every max(5 s, 2.5 x the period)
    TempsLive = 1 << 7,  // with Temps: temperatures and fans at every tick
    Procs = 1 << 8,
    GpuProcs = 1 << 9,
    DiskProcs = 1 << 10,
    NetProcs = 1 << 11,
    NetInfo = 1 << 12,
    Bluetooth = 1 << 13,
    BatteryDetail = 1 << 14,
};
Q_DECLARE_FLAGS(Need, Metric)
Q_DECLARE_OPERATORS_FOR_FLAGS(Need)

// What the overview popover shows: every summary tile's group and Bluetooth.
inline constexpr Need overviewNeed = Metric::Cpu | Metric::Gpu | Metric::Mem | Metric::Disk | Metric::NetRate |
                                     Metric::Battery | Metric::Temps | Metric::Bluetooth;

// What the remote dashboard and control need while the HTTP server runs.
inline constexpr Need remoteNeed = Metric::Cpu | Metric::Gpu | Metric::Mem | Metric::Disk | Metric::NetRate |
                                   Metric::Battery | Metric::Temps | Metric::Procs | Metric::NetInfo;
