#pragma once
// One sampler per metric group. Each owns the state its group keeps between
// passes (baselines, histories, the background reader it must not share) and
// answers a record; the store decides when each runs and publishes the record.
//
// Samplers that read on the main thread answer at once. The others come in
// two halves: `read` runs on a background thread and touches only the
// sampler's own reader; `publish` runs on the main thread with the reading.

#include "metrics/CounterDelta.h"
#include "metrics/GpuProcSampler.h"
#include "metrics/History.h"
#include "metrics/HwmonFans.h"
#include "metrics/HwmonTemps.h"
#include "metrics/MetricReader.h"
#include "metrics/NetProcSampler.h"
#include "metrics/ProcIO.h"
#include "platform/DrmGpu.h"
#include "platform/SocketStats.h"

#include <QHash>
#include <QVector>
#include <optional>

class Defaults;

class CpuSampler {
public:
    struct Record {
        CPUSample cpu;
        QVector<double> load;
    };
    CpuSampler(MetricReader& reader, MetricClock clock) : m_reader(reader), m_clock(std::move(clock)) {}
    // Reads the tick baseline so the first pass after a start has a difference.
    void prime() { m_reader.cpu(); }
    Record sample();
    QVector<Point> history;

private:
    MetricReader& m_reader;
    MetricClock m_clock;
};

class MemSampler {
public:
    struct Record {
        MemSample mem;
        double swap = 0;
        int pressure = 0;
    };
    MemSampler(MetricReader& reader, MetricClock clock) : m_reader(reader), m_clock(std::move(clock)) {}
    Record sample();
    QVector<Point> history;  // used / total

private:
    MetricReader& m_reader;
    MetricClock m_clock;
};

// Two cumulative byte counters read together (disk read and written, network
// received and sent) as rates with a history each. A reading without a new
// rate keeps the previous rates and appends them again, so the charts move on.
class RateSampler {
public:
    using Read = std::function<std::pair<quint64, quint64>()>;
    struct Record {
        double a = 0, b = 0;             // bytes per second
        quint64 totalA = 0, totalB = 0;  // the counters as read
    };
    RateSampler(Read read, MetricClock clock) : m_read(std::move(read)), m_clock(std::move(clock)) {}
    Record sample();
    void reset() { m_rates.reset(); }
    QVector<Point> historyA, historyB;

private:
    Read m_read;
    MetricClock m_clock;
    CounterRates<2> m_rates;
    double m_a = 0, m_b = 0;
};

class BatterySampler {
public:
    explicit BatterySampler(MetricReader& reader) : m_reader(reader) {}
    std::optional<BatterySample> sample() const { return m_reader.battery(); }
    BatteryDetail detail() const { return m_reader.batteryDetail(); }

private:
    MetricReader& m_reader;
};

class GpuSampler {
public:
    GpuSampler(MetricReader& reader, MetricClock clock) : m_reader(reader), m_clock(std::move(clock)) {}
    GPUSample sample();
    QVector<Point> utilHistory, renderHistory, tilerHistory;

    // Per-process GPU time: read in the background, shares published on the main thread.
    using Times = QHash<qint32, DrmGpu::ProcTime>;
    Times readProcTimes() const { return m_reader.gpuProcClients(); }
    // Shares against the previous reading, largest first; none for the first
    // reading after a reset. The reading becomes the baseline.
    std::optional<QVector<IOProc>> publishProcTimes(const Times& cur, double t) { return m_shares.sample(cur, t); }
    void reset() { m_shares.reset(); }

private:
    MetricReader& m_reader;
    MetricClock m_clock;
    GpuProcSampler m_shares;
};

// Temperatures and fans. The fan reader walks hwmon on every read, so fans
// that appear after start-up (a driver loaded later, back after resume) show.
class SensorSampler {
public:
    explicit SensorSampler(const QString& sysRoot) : m_temps(sysRoot), m_fans(sysRoot) {}
    struct Record {
        QVector<TempSensor> temps;
        QVector<FanInfo> fans;
    };
    Record sample() const { return {m_temps.read(), m_fans.fans()}; }

private:
    HwmonTemps m_temps;
    HwmonFans m_fans;
};

// The process list with per-process disk and network rates, read together in
// one background task. Only one task reads at a time (the per-process
// baselines are not shared safely); a request made while one runs waits for
// it and runs next rather than being dropped.
class ProcessesSampler {
public:
    struct Request {
        bool list = false, io = false, net = false;
        bool any() const { return list || io || net; }
        Request& operator|=(const Request& o) {
            list |= o.list;
            io |= o.io;
            net |= o.net;
            return *this;
        }
    };
    struct Reading {
        std::optional<QVector<ProcInfo>> list;
        std::optional<QVector<IOProc>> io;
        std::optional<QVector<SocketStats::Socket>> sockets;
    };
    struct Record {
        std::optional<QVector<ProcInfo>> procs;
        std::optional<QVector<IOProc>> diskProcs;  // first 8
        std::optional<QVector<IOProc>> netProcs;   // first 8
    };

    ProcessesSampler(MetricReader& reader, const QString& procRoot) : m_reader(reader), m_io(procRoot) {}

    // The request to start now, or none while a task runs (the request is
    // then kept for `finish`).
    std::optional<Request> begin(const Request& r);
    // Ends the running task; answers the request that waited, if any, which
    // has started by the time this returns.
    std::optional<Request> finish();
    bool busy() const { return m_busy; }

    Reading read(const Request& r);                    // background thread
    Record publish(const Reading& reading, double t);  // main thread
    void reset() { m_net.reset(); }

private:
    MetricReader& m_reader;
    ProcIO m_io;
    NetProcSampler m_net;
    bool m_busy = false;
    Request m_waiting;
};

class NetInfoSampler {
public:
    NetInfoSampler(MetricReader& reader, const Defaults& settings, MetricClock clock)
        : m_reader(reader), m_settings(settings), m_clock(std::move(clock)) {}
    // Background thread. In demo mode (read afresh each time) a local address
    // becomes "192.168.1.•" and the DNS server the probe address.
    NetInfo read() const;
    // Main thread: appends the latency, when there is one, to the history.
    void publish(const NetInfo& info);
    QVector<Point> latencyHistory;

private:
    MetricReader& m_reader;
    const Defaults& m_settings;
    MetricClock m_clock;
};

class BluetoothSampler {
public:
    explicit BluetoothSampler(MetricReader& reader) : m_reader(reader) {}
    QVector<BTDevice> read() const { return m_reader.bluetooth(); }  // background thread
    // Demo mode names the devices after a fixed set, in turn.
    static QVector<BTDevice> mask(const QVector<BTDevice>& devices, bool demo);

private:
    MetricReader& m_reader;
};
