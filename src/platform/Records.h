#pragma once
// The value records every reader produces and every view consumes. Plain
// structs with no behaviour; the bottom of the dependency order, so the
// platform readers can fill them.

#include <QString>
#include <QVector>
#include <QtGlobal>
#include <optional>

// One history sample. `id` is unique within the process; `t` is seconds since the epoch.
struct Point {
    quint64 id = 0;
    double t = 0;
    double v = 0;
};

// Cumulative byte counters of one named device: an interface's received and
// sent bytes, a disk's read and written bytes.
struct NamedBytes {
    QString name;
    quint64 first = 0, second = 0;
    bool operator==(const NamedBytes&) const = default;
};

struct CPUSample {
    double total = 0, user = 0, system = 0;
    QVector<double> cores;
};

struct MemSample {
    double used = 0, app = 0, wired = 0, compressed = 0, free = 0, total = 0;
};

struct BatterySample {
    int percent = 0;
    bool charging = false;
    bool onAC = false;
    std::optional<int> minutes;
    bool operator==(const BatterySample&) const = default;
};

struct BatteryDetail {
    int cycles = 0;
    double health = 0;
    double tempC = 0;
    double watts = 0;
    double voltage = 0;
    double amperage = 0;
    int design = 0;
    int maxCap = 0;
};

// Renderer and tiler shares and the core count are absent when the driver
// does not report them, which is not the same as a reported 0.
struct GPUSample {
    double util = 0;
    std::optional<double> render, tiler;
    std::optional<int> cores;
    QString model;
    bool found = false;  // the machine has a graphics card at all (a DRM card)
};

struct NetInfo {
    QString iface;
    QString localIP;
    QString dns;
    std::optional<double> latency;
    bool online = false;
};

// What a temperature sensor measures, as its reader knows it: the summaries
// and the CPU temperature go by this, never by words in the display name.
enum class SensorKind {
    other,
    cpuDie,    // the processor's die (coretemp, k10temp, zenpower, cpu_thermal, x86_pkg_temp)
    cpuBoard,  // a board sensor its driver names after the CPU ("nct6775 CPUTIN")
    drive,     // an NVMe drive
    battery,
};

struct TempSensor {
    QString name;
    double value = 0;
    SensorKind kind = SensorKind::other;
};

struct FanInfo {
    int id = 0;
    double rpm = 0, min = 0, max = 0;
};

struct BTDevice {
    QString id;
    QString name;
    std::optional<int> battery;
    bool connected = false;
    QString kind;
};

struct ProcInfo {
    qint32 id = 0;
    QString name;
    double cpu = 0;
    double memMB = 0;
};

struct IOProc {
    qint32 id = 0;
    QString name;
    double a = 0, b = 0;
};
