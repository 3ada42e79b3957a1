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
    History::append(renderHistory, m_clock(), g.render);
    History::append(tilerHistory, m_clock(), g.tiler);
    return g;
}

std::optional<QVector<IOProc>> GpuSampler::publishProcTimes(const Times& cur, double t) {
    std::optional<QVector<IOProc>> out;
    if (m_lastProcs) {
        const auto& [prev, t0] = *m_lastProcs;
        const double ns = (t - t0) * 1e9;
        QVector<IOProc> rows;
        for (auto it = cur.begin(); it != cur.end(); ++it) {
            const quint64 curNs = it.value().second;
            const quint64 prevNs = prev.contains(it.key()) ? prev.value(it.key()).second : curNs;
            const double used = static_cast<double>(counterDelta(prevNs, curNs).value_or(0));
            rows.push_back(IOProc{it.key(), it.value().first, ns > 0 ? used / ns : 0.0, 0});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const IOProc& x, const IOProc& y) { return x.a > y.a; });
        out = rows;
    }
    m_lastProcs = std::make_pair(cur, t);
    return out;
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
    if (r.net) out.net = m_reader.netProcs();
    return out;
}

ProcessesSampler::Record ProcessesSampler::publish(const Reading& reading, double t1) {
    Record r;
    r.procs = reading.list;
    if (reading.io) r.diskProcs = reading.io->mid(0, 8);
    if (reading.net) {
        const auto& cur = *reading.net;
        if (m_lastNet) {
            const auto& [prev, t0] = *m_lastNet;
            const double dt = std::max(0.1, t1 - t0);
            QVector<IOProc> rows;
            for (auto it = cur.begin(); it != cur.end(); ++it) {
                auto p = prev.find(it.key());
                if (p == prev.end()) continue;
                // Counters that went back (sockets closed) give no rate.
                if (it.value().first < p.value().first || it.value().second < p.value().second) continue;
                const double a = (it.value().first - p.value().first) / dt;
                const double b = (it.value().second - p.value().second) / dt;
                if (a + b > 0) rows.push_back(IOProc{static_cast<qint32>(qHash(it.key()) & 0xffffffffu), it.key(), a, b});
            }
            std::stable_sort(rows.begin(), rows.end(),
                             [](const IOProc& x, const IOProc& y) { return x.a + x.b > y.a + y.b; });
            r.netProcs = rows.mid(0, 8);
        }
        m_lastNet = std::make_pair(cur, t1);
    }
    return r;
}

NetInfo NetInfoSampler::read() const {
    NetInfo info = m_reader.netInfo();
    if (Defaults::shared().flag(Settings::Key::DemoMode)) {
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
