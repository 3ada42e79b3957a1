#include "metrics/Store.h"

#include "devmode/DevManager.h"
#include "metrics/Perf.h"
#include "platform/Defaults.h"
#include "platform/OutsideAddresses.h"
#include "remote/PushAlerts.h"
#include "remote/RelayHost.h"
#include "remote/RemoteActions.h"
#include "remote/RemoteServer.h"
#include "remote/ScreenServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>
#include <QSysInfo>
#include <QThreadPool>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

namespace {
double wallClock() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

// A stored interval that is absent, not a number or not above zero samples at 2 s.
double sanitizedInterval(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v <= 0) return 2.0;
    return *v;
}

QThreadPool& taskPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}
}  // namespace

Store& Store::shared() {
    static Store* instance = new Store();
    return *instance;
}

Store::Store(MetricRoots roots, Clock clock, QObject* parent)
    : QObject(parent),
      m_clock(clock ? std::move(clock) : Clock(wallClock)),
      m_reader(roots),
      m_procIO(roots.proc),
      m_hid(roots.sys),
      m_smc(SMC::open(roots.sys)),
      m_server(std::make_unique<RemoteServer>()) {
    m_interval = sanitizedInterval(Defaults::shared().number("interval"));
    model = MetricReader::sysctlString("hw.model", m_reader.roots());
    chip = MetricReader::sysctlString("machdep.cpu.brand_string", m_reader.roots());
    coreCount = m_reader.logicalCpuCount();
    demo = Defaults::shared().boolValue("demoMode");

    m_timer.setTimerType(Qt::CoarseTimer);
    m_firstPass.setSingleShot(true);
    m_firstPass.setInterval(800);
    connect(&m_firstPass, &QTimer::timeout, this, [this] { update(); });
    connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
    connect(&Perf::shared(), &Perf::liteChanged, this, [this](bool) {
        if (m_timer.isActive()) restartTimer();
    });
}

Store::~Store() {
    // Background tasks hold the readers; let them finish before those go.
    while (m_pendingTasks > 0) {
        taskPool().waitForDone(50);
        QCoreApplication::sendPostedEvents(this);
    }
}

double Store::effectiveInterval() const { return m_interval * (Perf::shared().lite() ? 2.0 : 1.0); }

void Store::notifyChanged() {
    if (m_inPass) {
        m_dirty = true;
        return;
    }
    emit changed();
}

void Store::setNeeds(Need needs, const QString& consumer) {
    const Need before = m_needs;
    if (needs) m_consumers.insert(consumer, needs);
    else m_consumers.remove(consumer);
    Need all;
    for (const Need& n : std::as_const(m_consumers)) all |= n;
    m_needs = all;

    if (!m_needs) {
        m_timer.stop();
        m_firstPass.stop();
        return;
    }
    if (!m_timer.isActive()) {
        m_lastNet.reset();
        m_lastDisk.reset();
        m_lastGPU.reset();
        m_lastNetProcs.reset();
        m_lastDue.clear();
        m_reader.cpu();   // sets the tick baseline so the first pass has a delta
        restartTimer();
        m_firstPass.start();
        return;
    }
    if (m_needs & ~before) update();
}

void Store::restartTimer() {
    // A stored interval of a few microseconds would spin the main thread and a
    // huge one would overflow the timer: keep the period between 0.1 s and a day.
    const double period = std::clamp(effectiveInterval(), 0.1, 86400.0);
    m_timer.start(static_cast<int>(std::lround(period * 1000.0)));
}

void Store::setInterval(double seconds) {
    m_interval = sanitizedInterval(seconds);
    Defaults::shared().set("interval", m_interval);
    emit intervalChanged(m_interval);
    notifyChanged();
    restartTimer();
}

void Store::setWindowVisible(bool visible) {
    m_windowVisible = visible;
    emit windowVisibleChanged(visible);
    notifyChanged();
    setNeeds(visible ? pageNeed(windowPage) : Need(), QStringLiteral("window"));
}

void Store::setRemoteRunning(bool on) {
    m_remoteRunning = on;
    emit remoteRunningChanged(on);
    notifyChanged();
}

bool Store::due(const QString& key, double period) {
    const double t = now();
    auto it = m_lastDue.find(key);
    // A wall clock set back leaves the last run "in the future"; waiting for the
    // clock to catch up would stop the reader for as long as the step was.
    if (it != m_lastDue.end() && t >= it.value() && t - it.value() < 0.9 * period) return false;
    m_lastDue.insert(key, t);
    return true;
}

void Store::push(QVector<Point>& history, double value) {
    static quint64 nextId = 0;
    history.push_back(Point{++nextId, now(), value});
    if (history.size() > maxPoints) history.erase(history.begin(), history.begin() + (history.size() - maxPoints));
}

QVector<BTDevice> Store::maskBT(const QVector<BTDevice>& devices) const {
    if (!demo) return devices;
    static const char* names[] = {"Magic Keyboard", "Magic Trackpad", "AirPods Pro", "Magic Mouse"};
    QVector<BTDevice> out = devices;
    for (int i = 0; i < out.size(); ++i) out[i].name = QString::fromLatin1(names[i % 4]);
    return out;
}

// Turns a pair of cumulative counters into rates against the baseline. A total
// below its baseline (interface gone, counter reset) gives no rate for this
// read and becomes the fresh baseline, never a wrapped difference.
void Store::rate(std::pair<quint64, quint64> cur, std::optional<std::tuple<quint64, quint64, double>>& last,
                 double& rateA, double& rateB, quint64& totalA, quint64& totalB, double t) {
    if (last) {
        const auto [a0, b0, t0] = *last;
        const double dt = t - t0;
        if (dt > 0 && cur.first >= a0 && cur.second >= b0) {
            rateA = static_cast<double>(cur.first - a0) / dt;
            rateB = static_cast<double>(cur.second - b0) / dt;
        }
    }
    last = std::make_tuple(cur.first, cur.second, t);
    totalA = cur.first;
    totalB = cur.second;
}

void Store::update() {
    if (!m_needs) return;
    m_inPass = true;
    const Need n = m_needs;
    const double t = now();
    uptime = m_reader.uptime();

    if (n.testFlag(Metric::Cpu)) {
        cpu = m_reader.cpu();
        const auto l = m_reader.loadAverages();
        load = {l[0], l[1], l[2]};
        push(cpuHist, cpu.total);
    }
    if (n.testFlag(Metric::Mem)) {
        std::tie(mem, swap) = m_reader.memoryAndSwap();
        pressure = m_reader.memoryPressure();
        push(memHist, mem.used / std::max(1.0, mem.total));
    }
    if (n.testFlag(Metric::Disk)) {
        if (due("space", 30)) std::tie(diskUsed, diskTotal) = m_reader.disk();
        rate(m_reader.diskIO(), m_lastDisk, diskR, diskW, diskRTotal, diskWTotal, t);
        push(diskRHist, diskR);
        push(diskWHist, diskW);
    }
    if (n.testFlag(Metric::Battery)) battery = m_reader.battery();
    if (n.testFlag(Metric::BatteryDetail) && due("battery", 10)) batt = m_reader.batteryDetail();
    if (n.testFlag(Metric::Gpu)) {
        gpu = m_reader.gpu();
        push(gpuHist, gpu.util);
        push(renderHist, gpu.render);
        push(tilerHist, gpu.tiler);
    }
    // Per-process GPU time walks every open file of every process: off the main thread.
    if (n.testFlag(Metric::GpuProcs)) startGpuTask();
    if (n.testFlag(Metric::NetRate)) {
        rate(m_reader.netBytes(), m_lastNet, rxRate, txRate, rxTotal, txTotal, t);
        push(rxHist, rxRate);
        push(txHist, txRate);
    }
    if (n.testFlag(Metric::Temps)) {
        const double p = effectiveInterval();
        const double period = n.testFlag(Metric::TempsLive) ? p : std::max(5.0, 2.5 * p);
        if (due("temps", period)) {
            temps = m_hid.read();
            fans = m_smc ? m_smc->fans() : QVector<FanInfo>{};
        }
    }
    const bool ps = n.testFlag(Metric::Procs) && due("ps", 4);
    const bool io = n.testFlag(Metric::DiskProcs) && due("io", 4);
    const bool np = n.testFlag(Metric::NetProcs) && due("np", 4);
    if (ps || io || np) startProcessTask(ps, io, np);
    if (n.testFlag(Metric::NetInfo) && due("netinfo", 15)) startNetInfoTask();
    if (n.testFlag(Metric::Bluetooth) && due("bt", 60)) startBluetoothTask();

    if (m_server->hasListener()) {
        const QString doc = snapshot();
        {
            QMutexLocker lock(&m_server->lock);
            m_server->json = doc;
        }
        if (Defaults::shared().boolValue("remoteControl")) {
            const QString control = RemoteActions::controlJSON();
            QMutexLocker lock(&m_server->lock);
            m_server->controlJSON = control;
        }
    }
    m_inPass = false;
    m_dirty = false;
    emit changed();
    PushAlerts::shared().check(*this);
    emit passFinished();
}

void Store::startProcessTask(bool ps, bool io, bool np) {
    // One process task at a time: the per-process baselines are not shared safely.
    if (m_procTaskRunning) return;
    m_procTaskRunning = true;
    ++m_pendingTasks;
    QPointer<Store> self(this);
    MetricReader* reader = &m_reader;
    ProcIO* procIO = &m_procIO;
    taskPool().start([self, reader, procIO, ps, io, np] {
        std::optional<QVector<ProcInfo>> list;
        std::optional<QVector<IOProc>> ioRows;
        std::optional<QHash<QString, std::pair<double, double>>> net;
        if (ps) list = reader->topProcesses();
        if (io) ioRows = procIO->sample();
        if (np) net = reader->netProcs();
        QMetaObject::invokeMethod(self.data(), [self, list, ioRows, net] {
            if (!self) return;
            Store& s = *self;
            --s.m_pendingTasks;
            s.m_procTaskRunning = false;
            if (list) s.procs = *list;
            if (ioRows) s.diskProcs = ioRows->mid(0, 8);
            if (net) {
                const double t1 = s.now();
                if (s.m_lastNetProcs) {
                    const auto& [prev, t0] = *s.m_lastNetProcs;
                    const double dt = std::max(0.1, t1 - t0);
                    QVector<IOProc> rows;
                    for (auto it = net->begin(); it != net->end(); ++it) {
                        auto p = prev.find(it.key());
                        if (p == prev.end()) continue;
                        // Counters that went back (sockets closed) give no rate.
                        if (it.value().first < p.value().first || it.value().second < p.value().second) continue;
                        const double a = (it.value().first - p.value().first) / dt;
                        const double b = (it.value().second - p.value().second) / dt;
                        if (a + b > 0)
                            rows.push_back(IOProc{static_cast<qint32>(qHash(it.key()) & 0xffffffffu), it.key(), a, b});
                    }
                    std::stable_sort(rows.begin(), rows.end(),
                                     [](const IOProc& x, const IOProc& y) { return x.a + x.b > y.a + y.b; });
                    s.netProcs = rows.mid(0, 8);
                }
                s.m_lastNetProcs = std::make_pair(*net, t1);
            }
            s.notifyChanged();
        }, Qt::QueuedConnection);
    });
}

void Store::publishGpuShares(const QHash<qint32, std::pair<QString, quint64>>& cur, double t) {
    if (m_lastGPU) {
        const auto& [prev, t0] = *m_lastGPU;
        const double ns = (t - t0) * 1e9;
        QVector<IOProc> rows;
        for (auto it = cur.begin(); it != cur.end(); ++it) {
            const quint64 curNs = it.value().second;
            const quint64 prevNs = prev.contains(it.key()) ? prev.value(it.key()).second : curNs;
            // A reused pid whose counter went back starts over rather than wrapping.
            const double used = curNs >= prevNs ? static_cast<double>(curNs - prevNs) : 0.0;
            rows.push_back(IOProc{it.key(), it.value().first, ns > 0 ? used / ns : 0.0, 0});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const IOProc& x, const IOProc& y) { return x.a > y.a; });
        gpuProcs = rows;
    }
    m_lastGPU = std::make_pair(cur, t);
}

void Store::startGpuTask() {
    if (m_gpuTaskRunning) return;
    m_gpuTaskRunning = true;
    ++m_pendingTasks;
    QPointer<Store> self(this);
    MetricReader* reader = &m_reader;
    taskPool().start([self, reader] {
        const auto cur = reader->gpuProcTimes();
        QMetaObject::invokeMethod(self.data(), [self, cur] {
            if (!self) return;
            --self->m_pendingTasks;
            self->m_gpuTaskRunning = false;
            self->publishGpuShares(cur, self->now());
            self->notifyChanged();
        }, Qt::QueuedConnection);
    });
}

void Store::startNetInfoTask() {
    ++m_pendingTasks;
    QPointer<Store> self(this);
    MetricReader* reader = &m_reader;
    taskPool().start([self, reader] {
        NetInfo info = reader->netInfo();
        if (Defaults::shared().boolValue("demoMode")) {
            if (!info.localIP.isEmpty()) info.localIP = QStringLiteral("192.168.1.\u2022");
            if (!info.dns.isEmpty()) info.dns = probeAddress();
        }
        QMetaObject::invokeMethod(self.data(), [self, info] {
            if (!self) return;
            --self->m_pendingTasks;
            self->net = info;
            if (info.latency) self->push(self->latencyHist, *info.latency);
            self->notifyChanged();
        }, Qt::QueuedConnection);
    });
}

void Store::startBluetoothTask() {
    ++m_pendingTasks;
    QPointer<Store> self(this);
    MetricReader* reader = &m_reader;
    taskPool().start([self, reader] {
        const QVector<BTDevice> devices = reader->bluetooth();
        QMetaObject::invokeMethod(self.data(), [self, devices] {
            if (!self) return;
            --self->m_pendingTasks;
            self->bt = self->maskBT(devices);
            self->notifyChanged();
        }, Qt::QueuedConnection);
    });
}
