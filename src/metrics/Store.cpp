#include "metrics/Store.h"

#include "metrics/Perf.h"
#include "platform/Defaults.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {
double wallClock() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

// A stored interval that is absent, not a number or not above zero samples at 2 s.
double sanitizedInterval(double v) {
    if (!std::isfinite(v) || v <= 0) return 2.0;
    return v;
}
}  // namespace

Store::Store(Defaults& settings, MetricRoots roots, Clock clock, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_clock(clock ? std::move(clock) : Clock(wallClock)),
      m_reader(roots),
      m_cpu(m_reader, m_clock),
      m_mem(m_reader, m_clock),
      m_diskIO([this] { return m_reader.diskIO(); }, m_clock),
      m_netRate([this] { return m_reader.netBytes(); }, m_clock),
      m_battery(m_reader),
      m_gpu(m_reader, m_clock),
      m_sensors(roots.sys),
      m_processes(m_reader, roots.proc),
      m_netInfo(m_reader, m_settings, m_clock),
      m_bluetooth(m_reader) {
    m_interval = sanitizedInterval(m_settings.number(Settings::Key::Interval));
    m_v.model = m_reader.productName();
    m_v.chip = m_reader.cpuBrand();
    m_v.coreCount = m_reader.logicalCpuCount();
    m_v.demo = m_settings.flag(Settings::Key::DemoMode);

    m_timer.setTimerType(Qt::CoarseTimer);
    m_firstPass.setSingleShot(true);
    m_firstPass.setInterval(800);
    connect(&m_firstPass, &QTimer::timeout, this, [this] { update(); });
    connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
    connect(&Perf::shared(), &Perf::liteChanged, this, [this](bool) {
        if (m_timer.isActive()) restartTimer();
    });
    // An interval edited by hand in the settings file applies at once, as
    // one chosen on the Settings page does.
    connect(&m_settings, &Defaults::changed, this, [this](const QString& key) {
        if (key == Settings::name(Settings::Key::Interval)) followStoredInterval();
    });
}

void Store::followStoredInterval() {
    const double next = sanitizedInterval(m_settings.number(Settings::Key::Interval));
    if (next == m_interval) return;
    m_interval = next;
    emit intervalChanged(m_interval);
    notifyChanged();
    if (m_timer.isActive()) restartTimer();
}

// Background tasks hold the samplers; let them come back before those go.
Store::~Store() { m_tasks.drain(); }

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
    if (needs)
        m_consumers.insert(consumer, needs);
    else
        m_consumers.remove(consumer);
    Need all;
    for (const Need& n : std::as_const(m_consumers)) all |= n;
    m_needs = all;

    if (!m_needs) {
        m_timer.stop();
        m_firstPass.stop();
        return;
    }
    if (!m_timer.isActive()) {
        // Starting from idle: rates, shares and throttles start over.
        m_diskIO.reset();
        m_netRate.reset();
        m_gpu.reset();
        m_processes.reset();
        m_lastDue.clear();
        m_cpu.prime();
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
    m_settings.set(Settings::Key::Interval, m_interval);
    emit intervalChanged(m_interval);
    notifyChanged();
    restartTimer();
}

void Store::setWindowVisible(bool visible) {
    m_windowVisible = visible;
    emit windowVisibleChanged(visible);
    notifyChanged();
    setNeeds(visible ? pageNeed(m_windowPage) : Need(), QStringLiteral("window"));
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

void Store::update() {
    if (!m_needs) return;
    m_inPass = true;
    const Need n = m_needs;
    m_v.uptime = m_reader.uptime();

    if (n & Metric::Cpu) {
        const auto r = m_cpu.sample();
        m_v.cpu = r.cpu;
        m_v.load = r.load;
    }
    if (n & Metric::Mem) {
        const auto r = m_mem.sample();
        m_v.mem = r.mem;
        m_v.swap = r.swap;
        m_v.pressure = r.pressure;
    }
    if (n & Metric::Disk) {
        if (due(QStringLiteral("space"), 30)) std::tie(m_v.diskUsed, m_v.diskTotal) = m_reader.disk();
        const auto r = m_diskIO.sample();
        m_v.diskR = r.a;
        m_v.diskW = r.b;
        m_v.diskRTotal = r.totalA;
        m_v.diskWTotal = r.totalB;
    }
    if (n & Metric::Battery) m_v.battery = m_battery.sample();
    if ((n & Metric::BatteryDetail) && due(QStringLiteral("battery"), 10)) m_v.batt = m_battery.detail();
    if (n & Metric::Gpu) m_v.gpu = m_gpu.sample();
    // Per-process GPU time walks every open file of every process: off the main thread.
    if ((n & Metric::GpuProcs) && !m_gpuTaskRunning) gpuProcTask();
    if (n & Metric::NetRate) {
        const auto r = m_netRate.sample();
        m_v.rxRate = r.a;
        m_v.txRate = r.b;
        m_v.rxTotal = r.totalA;
        m_v.txTotal = r.totalB;
    }
    if (n & Metric::Temps) {
        const double p = effectiveInterval();
        const double period = (n & Metric::TempsLive) ? p : std::max(5.0, 2.5 * p);
        if (due(QStringLiteral("temps"), period)) {
            auto r = m_sensors.sample();
            m_v.temps = std::move(r.temps);
            m_v.fans = std::move(r.fans);
        }
    }
    ProcessesSampler::Request request;
    request.list = (n & Metric::Procs) && due(QStringLiteral("ps"), 4);
    request.io = (n & Metric::DiskProcs) && due(QStringLiteral("io"), 4);
    request.net = (n & Metric::NetProcs) && due(QStringLiteral("np"), 4);
    startProcessTask(request);
    if ((n & Metric::NetInfo) && due(QStringLiteral("netinfo"), 15)) netInfoTask();
    if ((n & Metric::Bluetooth) && due(QStringLiteral("bt"), 60)) bluetoothTask();

    m_inPass = false;
    m_dirty = false;
    emit changed();
    emit passFinished();
}

void Store::startProcessTask(ProcessesSampler::Request request) {
    if (const auto now = m_processes.begin(request)) processTask(*now);
}

QCoro::Task<void> Store::processTask(ProcessesSampler::Request request) {
    // Locals stay at function scope: GCC 12 can destroy a block's locals twice
    // when the block holds a suspension point.
    std::optional<Async::Tasks::Running> running(std::in_place, m_tasks);
    ProcessesSampler* sampler = &m_processes;
    const auto reading = co_await Async::run([sampler, request] { return sampler->read(request); });
    const auto r = m_processes.publish(reading, now());
    if (r.procs) m_v.procs = *r.procs;
    if (r.diskProcs) m_v.diskProcs = *r.diskProcs;
    if (r.netProcs) {
        m_v.netProcs = *r.netProcs;
        m_v.netProcsMeasured = true;
    }
    notifyChanged();
    const auto next = m_processes.finish();
    running.reset();
    // A request that came while this one ran goes next.
    if (next) processTask(*next);
}

void Store::publishGpuShares(const QHash<qint32, DrmGpu::ProcTime>& cur, double t) {
    if (auto rows = m_gpu.publishProcTimes(cur, t)) {
        m_v.gpuProcs = *rows;
        m_v.gpuProcsMeasured = true;
    }
}

QCoro::Task<void> Store::gpuProcTask() {
    const Async::Tasks::Running running(m_tasks);
    m_gpuTaskRunning = true;
    GpuSampler* sampler = &m_gpu;
    const auto cur = co_await Async::run([sampler] { return sampler->readProcTimes(); });
    m_gpuTaskRunning = false;
    publishGpuShares(cur, now());
    notifyChanged();
}

QCoro::Task<void> Store::netInfoTask() {
    const Async::Tasks::Running running(m_tasks);
    NetInfoSampler* sampler = &m_netInfo;
    const NetInfo info = co_await Async::run([sampler] { return sampler->read(); });
    m_v.net = info;
    m_netInfo.publish(info);
    notifyChanged();
}

QCoro::Task<void> Store::bluetoothTask() {
    const Async::Tasks::Running running(m_tasks);
    BluetoothSampler* sampler = &m_bluetooth;
    const QVector<BTDevice> devices = co_await Async::run([sampler] { return sampler->read(); });
    m_v.bt = maskBT(devices);
    notifyChanged();
}
