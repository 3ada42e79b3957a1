#pragma once
// The one observable model: current samples, histories and process lists. It
// samples nothing on its own: consumers register the metric
// groups they need under their own name, and the store samples the union on a
// repeating timer. Everything here lives on the main thread.
//
// The store composes; the samplers (metrics/Samplers.h) sample. A pass asks
// each needed group's sampler for its record, throttles the slow ones, runs
// the background ones through Async and publishes every record here.
//
// Fields are plain members that views read directly; every change is announced
// through `changed()` (once per sampling pass, once per background result).
//
// The settings it reads ("interval", "demoMode") and writes ("interval") are
// the `Defaults` it is built with; a change of "interval" made in the file
// while Vorla runs applies at once.

#include "metrics/History.h"
#include "metrics/MetricReader.h"
#include "metrics/Page.h"
#include "metrics/Samplers.h"
#include "metrics/Types.h"
#include "platform/Async.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class Defaults;

class Store : public QObject {
    Q_OBJECT

    Defaults& m_settings;
    // The samplers come first: the published histories below are their members.
    MetricClock m_clock;
    MetricReader m_reader;
    CpuSampler m_cpu;
    MemSampler m_mem;
    RateSampler m_diskIO;
    RateSampler m_netRate;
    BatterySampler m_battery;
    GpuSampler m_gpu;
    SensorSampler m_sensors;
    ProcessesSampler m_processes;
    NetInfoSampler m_netInfo;
    BluetoothSampler m_bluetooth;

public:
    using Clock = MetricClock;

    // The process's store, on the process's settings.
    static Store& shared();
    // A store over other roots and clock (tests and benchmarks).
    explicit Store(Defaults& settings, MetricRoots roots = {}, Clock clock = {}, QObject* parent = nullptr);
    ~Store() override;

    // ---- published fields
    CPUSample cpu;
    MemSample mem;
    double swap = 0;
    int pressure = 1;
    double diskUsed = 0, diskTotal = 0;
    double diskR = 0, diskW = 0;
    quint64 diskRTotal = 0, diskWTotal = 0;
    double rxRate = 0, txRate = 0;
    quint64 rxTotal = 0, txTotal = 0;
    NetInfo net;
    std::optional<BatterySample> battery;
    BatteryDetail batt;
    QVector<double> load{0, 0, 0};
    double uptime = 0;
    GPUSample gpu;
    QVector<TempSensor> temps;
    QVector<FanInfo> fans;
    QVector<BTDevice> bt;
    QVector<ProcInfo> procs;
    QVector<IOProc> gpuProcs, diskProcs, netProcs;
    // A pass has measured GPU shares (against a baseline): an empty `gpuProcs`
    // from then on means no process uses the GPU, not "not measured yet".
    bool gpuProcsMeasured = false;
    // The ten histories, each kept by its sampler.
    QVector<Point>& cpuHist = m_cpu.history;
    QVector<Point>& gpuHist = m_gpu.utilHistory;
    QVector<Point>& renderHist = m_gpu.renderHistory;
    QVector<Point>& tilerHist = m_gpu.tilerHistory;
    QVector<Point>& memHist = m_mem.history;
    QVector<Point>& rxHist = m_netRate.historyA;
    QVector<Point>& txHist = m_netRate.historyB;
    QVector<Point>& diskRHist = m_diskIO.historyA;
    QVector<Point>& diskWHist = m_diskIO.historyB;
    QVector<Point>& latencyHist = m_netInfo.latencyHistory;

    double interval() const { return m_interval; }
    void setInterval(double seconds);
    bool windowVisible() const { return m_windowVisible; }
    void setWindowVisible(bool visible);

    // ---- fixed at creation
    QString model, chip;
    int coreCount = 0;
    bool demo = false;

    // ---- computed once
    QString hostName();
    QString serial();
    QVector<std::pair<QString, int>> coreLayout();

    // ---- derived
    std::optional<double> cpuTemp() const;
    QVector<ProcInfo> topCPU() const;
    QVector<ProcInfo> topMem() const;
    // The metrics document: the current values and the largest processes as
    // compact JSON, built from the fields alone.
    QString snapshot();

    // ---- demand
    void setNeeds(Need needs, const QString& consumer);
    Need needs() const { return m_needs; }
    Need needsOf(const QString& consumer) const { return m_consumers.value(consumer); }
    bool isSampling() const { return m_timer.isActive(); }
    const QTimer& samplingTimer() const { return m_timer; }
    const QTimer& firstPassTimer() const { return m_firstPass; }
    double effectiveInterval() const;

    std::optional<Page> windowPage;

    // ---- sampling
    void update();
    bool due(const QString& key, double period);
    void push(QVector<Point>& history, double value) { History::append(history, now(), value); }
    QVector<BTDevice> maskBT(const QVector<BTDevice>& devices) const { return BluetoothSampler::mask(devices, demo); }
    static constexpr int maxPoints = History::maxPoints;

    MetricReader& reader() { return m_reader; }
    double now() const { return m_clock(); }
    // Turns a reading of cumulative per-process GPU nanoseconds taken at time t
    // into `gpuProcs` shares against the previous reading, then keeps it as the baseline.
    void publishGpuShares(const QHash<qint32, DrmGpu::ProcTime>& cur, double t);
    // Background tasks still running (tests wait on this).
    int pendingTasks() const { return m_tasks.count(); }
    int startedTasks() const { return m_tasks.started(); }
    // Publishes a change to observers.
    void notifyChanged();

signals:
    void changed();
    void intervalChanged(double seconds);
    void windowVisibleChanged(bool visible);
    // After every pass that had needs, once its synchronous records are
    // published: for whatever is built from a whole pass.
    void passFinished();

private:
    // Takes in "interval" as stored now.
    void followStoredInterval();
    void restartTimer();
    void startProcessTask(ProcessesSampler::Request request);
    QCoro::Task<void> processTask(ProcessesSampler::Request request);
    QCoro::Task<void> gpuProcTask();
    QCoro::Task<void> netInfoTask();
    QCoro::Task<void> bluetoothTask();

    double m_interval = 2;
    bool m_windowVisible = false;

    std::optional<QString> m_hostName, m_serial;
    std::optional<QVector<std::pair<QString, int>>> m_coreLayout;

    QHash<QString, double> m_lastDue;
    QMap<QString, Need> m_consumers;
    Need m_needs;
    QTimer m_timer;
    QTimer m_firstPass;
    Async::Tasks m_tasks;
    bool m_gpuTaskRunning = false;
    bool m_inPass = false;
    bool m_dirty = false;
};
