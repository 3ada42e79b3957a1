#pragma once
// The one observable model: current samples, histories, process lists and the
// remote state. It samples nothing on its own: consumers register the metric
// groups they need under their own name, and the store samples the union on a
// repeating timer. Everything here lives on the main thread.
//
// Fields are plain members that views read directly; every change is announced
// through `changed()` (once per sampling pass, once per background result).

#include "metrics/HIDTemps.h"
#include "metrics/MetricReader.h"
#include "metrics/Page.h"
#include "metrics/ProcIO.h"
#include "metrics/SMC.h"
#include "metrics/Types.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class RemoteServer;

// "remotePort": a whole number from 1 to 65535, else 8765.
quint16 remotePortSetting();

class Store : public QObject {
    Q_OBJECT
public:
    // Time source, seconds; replaced by tests to drive throttles and rates.
    using Clock = std::function<double()>;

    static Store& shared();
    // A store over other roots and clock (tests and benchmarks).
    explicit Store(MetricRoots roots = {}, Clock clock = {}, QObject* parent = nullptr);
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
    QVector<Point> cpuHist, gpuHist, renderHist, tilerHist, memHist, rxHist, txHist, diskRHist, diskWHist, latencyHist;
    bool remoteRunning() const { return m_remoteRunning; }
    void setRemoteRunning(bool on);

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
    void push(QVector<Point>& history, double value);
    QVector<BTDevice> maskBT(const QVector<BTDevice>& devices) const;
    static constexpr int maxPoints = 120;

    // ---- remote
    RemoteServer& server() { return *m_server; }
    void applyRemoteControl();
    QString remoteToken();
    bool remoteWatching() const { return m_remoteWatching; }

    MetricReader& reader() { return m_reader; }
    double now() const { return m_clock(); }
    // Turns a reading of cumulative per-process GPU nanoseconds taken at time t
    // into `gpuProcs` shares against the previous reading, then keeps it as the baseline.
    void publishGpuShares(const QHash<qint32, std::pair<QString, quint64>>& cur, double t);
    // Background tasks still running (tests wait on this).
    int pendingTasks() const { return m_pendingTasks; }
    // Publishes a change to observers.
    void notifyChanged();

signals:
    void changed();
    void intervalChanged(double seconds);
    void windowVisibleChanged(bool visible);
    void remoteRunningChanged(bool running);
    void passFinished();

private:
    void restartTimer();
    void rate(std::pair<quint64, quint64> cur, std::optional<std::tuple<quint64, quint64, double>>& last,
              double& rateA, double& rateB, quint64& totalA, quint64& totalB, double now);
    void startProcessTask(bool ps, bool io, bool np);
    void startNetInfoTask();
    void startGpuTask();
    void startBluetoothTask();

    Clock m_clock;
    MetricReader m_reader;
    ProcIO m_procIO;
    HIDTemps m_hid;
    std::unique_ptr<SMC> m_smc;
    std::unique_ptr<RemoteServer> m_server;

    double m_interval = 2;
    bool m_windowVisible = false;
    bool m_remoteRunning = false;
    bool m_remoteWatching = false;

    std::optional<QString> m_hostName, m_serial;
    std::optional<QVector<std::pair<QString, int>>> m_coreLayout;

    std::optional<std::tuple<quint64, quint64, double>> m_lastNet, m_lastDisk;
    std::optional<std::pair<QHash<qint32, std::pair<QString, quint64>>, double>> m_lastGPU;
    std::optional<std::pair<QHash<QString, std::pair<double, double>>, double>> m_lastNetProcs;
    QHash<QString, double> m_lastDue;
    QMap<QString, Need> m_consumers;
    Need m_needs;
    QTimer m_timer;
    QTimer m_firstPass;
    int m_pendingTasks = 0;
    bool m_procTaskRunning = false;
    bool m_gpuTaskRunning = false;
    bool m_inPass = false;
    bool m_dirty = false;
};
