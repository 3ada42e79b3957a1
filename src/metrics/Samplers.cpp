#include "metrics/Samplers.h"

#include "platform/Defaults.h"
#include "platform/OutsideAddresses.h"

#include <algorithm>

CpuSampler::Record CpuSampler::sample() {
    Record r;
    r.cpu = m_reader.cpu();
    const auto l = m_reader.loadAverages();
    r.load = {l[0], l[1], l[2]};
    History::append(history, m_clock(), r.cpu.total);
    return r;
}

MemSampler::Record MemSampler::sample() {
    Record r;
    std::tie(r.mem, r.swap) = m_reader.memoryAndSwap();
    r.pressure = m_reader.memoryPressure();
    History::append(history, m_clock(), r.mem.used / std::max(1.0, r.mem.total));
    return r;
}

RateSampler::Record RateSampler::sample() {
    const auto [a, b] = m_read();
    if (const auto rates = m_rates.update({a, b}, m_clock())) {
        m_a = (*rates)[0];
        m_b = (*rates)[1];
    }
    History::append(historyA, m_clock(), m_a);
    History::append(historyB, m_clock(), m_b);
    return Record{m_a, m_b, a, b};
}

GPUSample GpuSampler::sample() {
    GPUSample g = m_reader.gpu();
    History::append(utilHistory, m_clock(), g.util);
    // A figure the driver does not report has no history, not a line at 0.
    if (g.render) History::append(renderHistory, m_clock(), *g.render);
    if (g.tiler) History::append(tilerHistory, m_clock(), *g.tiler);
    return g;
}

std::optional<ProcessesSampler::Request> ProcessesSampler::begin(const Request& r) {
    if (!r.any()) return std::nullopt;
    if (m_busy) {
        m_waiting |= r;
        return std::nullopt;
    }
    m_busy = true;
    return r;
}

std::optional<ProcessesSampler::Request> ProcessesSampler::finish() {
    m_busy = false;
    const Request next = std::exchange(m_waiting, Request{});
    return begin(next);
}

ProcessesSampler::Reading ProcessesSampler::read(const Request& r) {
    Reading out;
    if (r.list) out.list = m_reader.topProcesses();
    if (r.io) out.io = m_io.sample();
    if (r.net) out.sockets = m_reader.netSockets();
    return out;
}

ProcessesSampler::Record ProcessesSampler::publish(const Reading& reading, double t1) {
    Record r;
    r.procs = reading.list;
    if (reading.io) r.diskProcs = reading.io->mid(0, 8);
    if (reading.sockets) r.netProcs = m_net.sample(*reading.sockets, t1);
    return r;
}

NetInfo NetInfoSampler::read() const {
    NetInfo info = m_reader.netInfo();
    if (m_settings.flag(Settings::Key::DemoMode)) {
        if (!info.localIP.isEmpty()) info.localIP = QStringLiteral("192.168.1.\u2022");
        if (!info.dns.isEmpty()) info.dns = probeAddress();
    }
    return info;
}

void NetInfoSampler::publish(const NetInfo& info) {
    if (info.latency) History::append(latencyHistory, m_clock(), *info.latency);
}

QVector<BTDevice> BluetoothSampler::mask(const QVector<BTDevice>& devices, bool demo) {
    if (!demo) return devices;
    static const char* names[] = {"Magic Keyboard", "Magic Trackpad", "AirPods Pro", "Magic Mouse"};
    QVector<BTDevice> out = devices;
    for (int i = 0; i < out.size(); ++i) out[i].name = QString::fromLatin1(names[i % 4]);
    return out;
}
