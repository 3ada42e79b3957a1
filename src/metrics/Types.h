#pragma once
// The value records every reader produces and every view consumes, and the
// `Need` bit set through which consumers ask the store for metric groups.

#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>

struct Need {
    int raw = 0;

    static constexpr int cpu = 1;
    static constexpr int gpu = 2;
    static constexpr int mem = 4;
    static constexpr int disk = 8;
    static constexpr int netRate = 16;
    static constexpr int battery = 32;
    static constexpr int temps = 64;
    static constexpr int tempsLive = 128;
    static constexpr int procs = 256;
    static constexpr int gpuProcs = 512;
    static constexpr int diskProcs = 1024;
    static constexpr int netProcs = 2048;
    static constexpr int netInfo = 4096;
    static constexpr int bluetooth = 8192;
    static constexpr int batteryDetail = 16384;

    constexpr Need() = default;
    constexpr Need(int bits) : raw(bits) {}  // NOLINT: sums of bits are written as plain numbers

    constexpr bool isEmpty() const { return raw == 0; }
    constexpr bool contains(int bits) const { return (raw & bits) == bits && bits != 0; }
    constexpr Need operator|(Need o) const { return Need(raw | o.raw); }
    constexpr Need operator&(Need o) const { return Need(raw & o.raw); }
    constexpr Need& operator|=(Need o) { raw |= o.raw; return *this; }
    constexpr bool operator==(const Need&) const = default;
};

// One history sample. `id` is unique within the process; `t` is seconds since the epoch.
struct Point {
    quint64 id = 0;
    double t = 0;
    double v = 0;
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

struct GPUSample {
    double util = 0, render = 0, tiler = 0;
    int cores = 0;
    QString model;
};

struct NetInfo {
    QString iface;
    QString localIP;
    QString dns;
    std::optional<double> latency;
    bool online = false;
};

struct TempSensor {
    QString name;
    double value = 0;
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
