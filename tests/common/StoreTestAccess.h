#pragma once
// Sets what a store publishes, as its passes would, for tests and benchmarks
// that show views over chosen numbers. Views read the store through its const
// accessors; this is the one other way in, and production code has no use for
// it. `publish()` announces the change as a background result would.
//
//     StoreTestAccess w(store);
//     w.cpu.total = 0.42;
//     w.cpuHist = {{1, 1000, 0.4}};
//     w.publish();

#include "metrics/Store.h"

struct StoreTestAccess {
    explicit StoreTestAccess(Store& s)
        : store(s),
          cpu(s.m_v.cpu),
          mem(s.m_v.mem),
          swap(s.m_v.swap),
          pressure(s.m_v.pressure),
          diskUsed(s.m_v.diskUsed),
          diskTotal(s.m_v.diskTotal),
          diskR(s.m_v.diskR),
          diskW(s.m_v.diskW),
          diskRTotal(s.m_v.diskRTotal),
          diskWTotal(s.m_v.diskWTotal),
          rxRate(s.m_v.rxRate),
          txRate(s.m_v.txRate),
          rxTotal(s.m_v.rxTotal),
          txTotal(s.m_v.txTotal),
          net(s.m_v.net),
          battery(s.m_v.battery),
          batt(s.m_v.batt),
          load(s.m_v.load),
          uptime(s.m_v.uptime),
          gpu(s.m_v.gpu),
          temps(s.m_v.temps),
          fans(s.m_v.fans),
          bt(s.m_v.bt),
          procs(s.m_v.procs),
          gpuProcs(s.m_v.gpuProcs),
          diskProcs(s.m_v.diskProcs),
          netProcs(s.m_v.netProcs),
          gpuProcsMeasured(s.m_v.gpuProcsMeasured),
          netProcsMeasured(s.m_v.netProcsMeasured),
          model(s.m_v.model),
          chip(s.m_v.chip),
          coreCount(s.m_v.coreCount),
          demo(s.m_v.demo),
          cpuHist(s.m_cpu.history),
          gpuHist(s.m_gpu.utilHistory),
          renderHist(s.m_gpu.renderHistory),
          tilerHist(s.m_gpu.tilerHistory),
          memHist(s.m_mem.history),
          rxHist(s.m_netRate.historyA),
          txHist(s.m_netRate.historyB),
          diskRHist(s.m_diskIO.historyA),
          diskWHist(s.m_diskIO.historyB),
          latencyHist(s.m_netInfo.latencyHistory) {}

    // Announces the values set since the last announcement.
    void publish() { store.notifyChanged(); }
    // The store's throttle: whether `key`'s last run is `period` seconds ago or more (and records this run).
    bool due(const QString& key, double period) { return store.due(key, period); }
    // Appends a point at the store's clock, as its samplers do.
    void push(QVector<Point>& history, double value) { History::append(history, store.now(), value); }

    Store& store;
    CPUSample& cpu;
    MemSample& mem;
    double& swap;
    int& pressure;
    double& diskUsed;
    double& diskTotal;
    double& diskR;
    double& diskW;
    quint64& diskRTotal;
    quint64& diskWTotal;
    double& rxRate;
    double& txRate;
    quint64& rxTotal;
    quint64& txTotal;
    NetInfo& net;
    std::optional<BatterySample>& battery;
    BatteryDetail& batt;
    QVector<double>& load;
    double& uptime;
    GPUSample& gpu;
    QVector<TempSensor>& temps;
    QVector<FanInfo>& fans;
    QVector<BTDevice>& bt;
    QVector<ProcInfo>& procs;
    QVector<IOProc>& gpuProcs;
    QVector<IOProc>& diskProcs;
    QVector<IOProc>& netProcs;
    bool& gpuProcsMeasured;
    bool& netProcsMeasured;
    QString& model;
    QString& chip;
    int& coreCount;
    bool& demo;
    QVector<Point>& cpuHist;
    QVector<Point>& gpuHist;
    QVector<Point>& renderHist;
    QVector<Point>& tilerHist;
    QVector<Point>& memHist;
    QVector<Point>& rxHist;
    QVector<Point>& txHist;
    QVector<Point>& diskRHist;
    QVector<Point>& diskWHist;
    QVector<Point>& latencyHist;
};
