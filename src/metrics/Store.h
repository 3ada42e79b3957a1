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
// Views read the published values through const accessors; only the store's
// passes and background tasks write them, and every change is announced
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

class Exposition;
class Defaults;

class Store : public QObject {
    Q_OBJECT

    Defaults& m_settings;
    // The samplers keep the histories the store publishes.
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

    // A store on `settings`, reading the machine under `roots` (default: /)
    // and telling the time by `clock` (default: the wall clock). The
    // process's store is built in app/.
    explicit Store(Defaults& settings, MetricRoots roots = {}, Clock clock = {}, QObject* parent = nullptr);
    ~Store() override;

    // ---- published, read-only: each pass and background result writes them
    // and then announces `changed()`.
    const CPUSample& cpu() const { return m_v.cpu; }
    const MemSample& mem() const { return m_v.mem; }
    double swap() const { return m_v.swap; }
    int pressure() const { return m_v.pressure; }
    double diskUsed() const { return m_v.diskUsed; }
    double diskTotal() const { return m_v.diskTotal; }
    double diskR() const { return m_v.diskR; }
    double diskW() const { return m_v.diskW; }
    quint64 diskRTotal() const { return m_v.diskRTotal; }
    quint64 diskWTotal() const { return m_v.diskWTotal; }
    double rxRate() const { return m_v.rxRate; }
    double txRate() const { return m_v.txRate; }
    quint64 rxTotal() const { return m_v.rxTotal; }
    quint64 txTotal() const { return m_v.txTotal; }
    const NetInfo& net() const { return m_v.net; }
    const std::optional<BatterySample>& battery() const { return m_v.battery; }
    const BatteryDetail& batt() const { return m_v.batt; }
    const QVector<double>& load() const { return m_v.load; }
    double uptime() const { return m_v.uptime; }
    const GPUSample& gpu() const { return m_v.gpu; }
    const QVector<TempSensor>& temps() const { return m_v.temps; }
    const QVector<FanInfo>& fans() const { return m_v.fans; }
    const QVector<BTDevice>& bt() const { return m_v.bt; }
    const QVector<ProcInfo>& procs() const { return m_v.procs; }
    const QVector<IOProc>& gpuProcs() const { return m_v.gpuProcs; }
    const QVector<IOProc>& diskProcs() const { return m_v.diskProcs; }
    const QVector<IOProc>& netProcs() const { return m_v.netProcs; }
    // A pass has measured GPU shares (against a baseline): an empty `gpuProcs`
    // from then on means no process uses the GPU, not "not measured yet".
    bool gpuProcsMeasured() const { return m_v.gpuProcsMeasured; }
    // The same for the network: the socket tables have given a first interval.
    bool netProcsMeasured() const { return m_v.netProcsMeasured; }
    // The ten histories, each kept by its sampler.
    const QVector<Point>& cpuHist() const { return m_cpu.history; }
    const QVector<Point>& gpuHist() const { return m_gpu.utilHistory; }
    const QVector<Point>& renderHist() const { return m_gpu.renderHistory; }
    const QVector<Point>& tilerHist() const { return m_gpu.tilerHistory; }
    const QVector<Point>& memHist() const { return m_mem.history; }
    const QVector<Point>& rxHist() const { return m_netRate.historyA; }
    const QVector<Point>& txHist() const { return m_netRate.historyB; }
    const QVector<Point>& diskRHist() const { return m_diskIO.historyA; }
    const QVector<Point>& diskWHist() const { return m_diskIO.historyB; }
    const QVector<Point>& latencyHist() const { return m_netInfo.latencyHistory; }

    double interval() const { return m_interval; }
    void setInterval(double seconds);
    bool windowVisible() const { return m_windowVisible; }
    void setWindowVisible(bool visible);

    // ---- fixed at creation
    // The machine's product name and CPU brand, as the readers found them.
    const QString& model() const { return m_v.model; }
    const QString& chip() const { return m_v.chip; }
    int coreCount() const { return m_v.coreCount; }
    bool demo() const { return m_v.demo; }

    // ---- computed once, at first ask
    QString hostName() const;
    QString serial() const;
    QVector<std::pair<QString, int>> coreLayout() const;

    // ---- derived
    std::optional<double> cpuTemp() const;
    QVector<ProcInfo> topCPU() const;
    QVector<ProcInfo> topMem() const;
    // The metrics document: the current values and the largest processes as
    // compact JSON, built from the fields alone.
    QString snapshot() const;
    // The same values (and the kernel's byte counters per interface and
    // disk) in Prometheus' text format, added to `out`.
    void exposition(Exposition& out) const;

    // ---- demand
    void setNeeds(Need needs, const QString& consumer);
    Need needs() const { return m_needs; }
    Need needsOf(const QString& consumer) const { return m_consumers.value(consumer); }
    bool isSampling() const { return m_timer.isActive(); }
    const QTimer& samplingTimer() const { return m_timer; }
    const QTimer& firstPassTimer() const { return m_firstPass; }
    double effectiveInterval() const;

    // The page the main window shows; its needs are the window's while it is visible.
    const std::optional<Page>& windowPage() const { return m_windowPage; }
    void setWindowPage(std::optional<Page> page) { m_windowPage = page; }

    // ---- sampling
    // One pass now over what is needed (the timer calls it too).
    void update();
    QVector<BTDevice> maskBT(const QVector<BTDevice>& devices) const { return BluetoothSampler::mask(devices, demo()); }
    static constexpr int maxPoints = History::maxPoints;

    const MetricReader& reader() const { return m_reader; }
    double now() const { return m_clock(); }
    // Turns a reading of cumulative per-process GPU nanoseconds taken at time t
    // into `gpuProcs` shares against the previous reading, then keeps it as the baseline.
    void publishGpuShares(const QHash<qint32, DrmGpu::ProcTime>& cur, double t);
    // Background tasks still running (tests wait on this).
    int pendingTasks() const { return m_tasks.count(); }
    int startedTasks() const { return m_tasks.started(); }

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
    // Tests and benchmarks set published values through it (tests/common).
    friend struct StoreTestAccess;

    // What the store publishes, written only by its passes and background tasks.
    struct Values {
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
        bool gpuProcsMeasured = false;
        bool netProcsMeasured = false;
        QString model, chip;
        int coreCount = 0;
        bool demo = false;
    };

    bool due(const QString& key, double period);
    // Publishes a change to observers (once per pass while one runs).
    void notifyChanged();
    void restartTimer();
    void startProcessTask(ProcessesSampler::Request request);
    QCoro::Task<void> processTask(ProcessesSampler::Request request);
    QCoro::Task<void> gpuProcTask();
    QCoro::Task<void> netInfoTask();
    QCoro::Task<void> bluetoothTask();

    double m_interval = 2;
    bool m_windowVisible = false;

    Values m_v;
    std::optional<Page> m_windowPage;
    mutable std::optional<QString> m_hostName, m_serial;
    mutable std::optional<QVector<std::pair<QString, int>>> m_coreLayout;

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
