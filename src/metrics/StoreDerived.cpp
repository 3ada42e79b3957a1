// Values derived from the store's fields, and the metrics document.
#include "metrics/Store.h"

#include "metrics/Exposition.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

std::optional<double> Store::cpuTemp() const {
    double sum = 0;
    int n = 0;
    for (const auto& s : m_v.temps) {
        if (s.kind == SensorKind::cpuDie || s.kind == SensorKind::cpuBoard) {
            sum += s.value;
            ++n;
        }
    }
    if (n == 0) return std::nullopt;
    return sum / n;
}

namespace {
// The first `limit` processes by `field`, largest first; equal figures keep
// the list's order. Only the first few are ordered, and only they are copied:
// the list holds every process of the machine, and pages ask on every change.
QVector<ProcInfo> sortedBy(const QVector<ProcInfo>& procs, double ProcInfo::*field, int limit) {
    QVector<qsizetype> order(procs.size());
    for (qsizetype i = 0; i < order.size(); ++i) order[i] = i;
    const auto n = std::min<qsizetype>(order.size(), std::max(limit, 0));
    std::partial_sort(order.begin(), order.begin() + n, order.end(), [&](qsizetype a, qsizetype b) {
        const double x = procs[a].*field, y = procs[b].*field;
        return x > y || (!(y > x) && a < b);
    });
    QVector<ProcInfo> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) out.append(procs[order[i]]);
    return out;
}

QJsonObject procObject(const ProcInfo& p) {
    return QJsonObject{{"pid", p.id}, {"name", p.name}, {"memMB", p.memMB}, {"cpu", p.cpu}};
}
}  // namespace

QVector<ProcInfo> Store::topCPU() const { return sortedBy(m_v.procs, &ProcInfo::cpu, 8); }
QVector<ProcInfo> Store::topMem() const { return sortedBy(m_v.procs, &ProcInfo::memMB, 8); }

QString Store::hostName() const {
    if (!m_hostName) {
        if (m_v.demo)
            m_hostName = QStringLiteral("MacBook Pro");
        else {
            const QString h = QHostInfo::localHostName();
            m_hostName = h.isEmpty() ? QStringLiteral("Computer") : h;
        }
    }
    return *m_hostName;
}

QString Store::serial() const {
    if (!m_serial) m_serial = m_v.demo ? QString(10, QChar(0x2022)) : m_reader.serialNumber();
    return *m_serial;
}

QVector<std::pair<QString, int>> Store::coreLayout() const {
    if (!m_coreLayout) m_coreLayout = m_reader.coreLayout();
    return *m_coreLayout;
}

QString Store::snapshot() const {
    const auto temp = cpuTemp();
    QJsonArray top, all;
    const QVector<ProcInfo> topList = topMem();
    for (int i = 0; i < topList.size() && i < 5; ++i) top.append(procObject(topList[i]));
    for (const auto& p : sortedBy(m_v.procs, &ProcInfo::memMB, 40)) all.append(procObject(p));
    const QJsonObject doc{
        {"host", hostName()},
        {"chip", m_v.chip},
        {"cpu", m_v.cpu.total},
        {"gpu", m_v.gpu.util},
        {"ram", m_v.mem.used / std::max(1.0, m_v.mem.total)},
        {"disk", m_v.diskUsed / std::max(1.0, m_v.diskTotal)},
        {"battery", m_v.battery ? m_v.battery->percent : -1},
        {"rx", m_v.rxRate},
        {"tx", m_v.txRate},
        {"temp", temp.value_or(0.0)},
        {"onAC", m_v.battery ? m_v.battery->onAC : true},
        {"uptime", m_v.uptime},
        {"load", m_v.load.isEmpty() ? 0.0 : m_v.load.first()},
        {"ramUsed", m_v.mem.used},
        {"ramTotal", m_v.mem.total},
        {"diskUsed", m_v.diskUsed},
        {"diskTotal", m_v.diskTotal},
        {"latency", m_v.net.latency.value_or(-1.0)},
        {"top", top},
        {"procs", all},
    };
    const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    return bytes.isEmpty() ? QStringLiteral("{}") : QString::fromUtf8(bytes);
}

void Store::exposition(Exposition& out) const {
    using T = Exposition::Type;
    out.family("vorla_info", "Which machine this is: its host name and processor, as labels; always 1.");
    out.sample(1.0, {{"host", hostName()}, {"chip", m_v.chip}});

    out.gauge("vorla_cpu_usage_ratio", "Share of the whole processor busy in the last interval (0-1).", m_v.cpu.total);
    out.family("vorla_cpu_core_usage_ratio", "Share of one logical processor busy in the last interval (0-1).");
    for (int i = 0; i < m_v.cpu.cores.size(); ++i) out.sample(m_v.cpu.cores[i], {{"core", QString::number(i)}});
    out.gauge("vorla_gpu_usage_ratio", "Share of the graphics processor busy (0-1).", m_v.gpu.util);

    out.gauge("vorla_memory_total_bytes", "Installed memory.", m_v.mem.total);
    out.gauge("vorla_memory_used_bytes", "Memory in use.", m_v.mem.used);
    out.gauge("vorla_swap_used_bytes", "Swap space in use.", m_v.swap);

    out.gauge("vorla_root_volume_size_bytes", "Size of the file system holding the root folder.", m_v.diskTotal);
    out.gauge("vorla_root_volume_used_bytes", "Space used on the file system holding the root folder.", m_v.diskUsed);

    out.gauge("vorla_network_receive_bytes_per_second", "Bytes received per second by the counted interfaces.",
              m_v.rxRate);
    out.gauge("vorla_network_transmit_bytes_per_second", "Bytes sent per second by the counted interfaces.",
              m_v.txRate);
    out.gauge("vorla_disk_read_bytes_per_second", "Bytes read per second from the whole disks.", m_v.diskR);
    out.gauge("vorla_disk_written_bytes_per_second", "Bytes written per second to the whole disks.", m_v.diskW);
    // The kernel's own counters, for Prometheus to derive rates from. Demo
    // mode shows made-up rates and has no devices to name.
    if (!m_v.demo) {
        const QVector<NamedBytes> ifaces = m_reader.netBytesPerInterface();
        out.family("vorla_network_receive_bytes_total", "Bytes received by an interface since it came up.", T::counter);
        for (const NamedBytes& i : ifaces) out.sample(i.first, {{"interface", i.name}});
        out.family("vorla_network_transmit_bytes_total", "Bytes sent by an interface since it came up.", T::counter);
        for (const NamedBytes& i : ifaces) out.sample(i.second, {{"interface", i.name}});
        const QVector<NamedBytes> disks = m_reader.diskBytesPerDevice();
        out.family("vorla_disk_read_bytes_total", "Bytes read from a whole disk since boot.", T::counter);
        for (const NamedBytes& d : disks) out.sample(d.first, {{"disk", d.name}});
        out.family("vorla_disk_written_bytes_total", "Bytes written to a whole disk since boot.", T::counter);
        for (const NamedBytes& d : disks) out.sample(d.second, {{"disk", d.name}});
    }

    if (const std::optional<double> temp = cpuTemp())
        out.gauge("vorla_cpu_temperature_celsius", "Processor temperature, the mean of its sensors.", *temp);
    if (m_v.battery) {
        out.gauge("vorla_battery_charge_ratio", "Battery charge (0-1).", m_v.battery->percent / 100.0);
        out.gauge("vorla_battery_charging", "1 while the battery charges, else 0.", m_v.battery->charging ? 1 : 0);
    }
    out.gauge("vorla_on_ac_power", "1 on mains power (or without a battery), 0 on battery.",
              !m_v.battery || m_v.battery->onAC ? 1 : 0);

    const char* loadNames[] = {"vorla_load1", "vorla_load5", "vorla_load15"};
    const char* loadHelps[] = {"Load average over 1 minute.", "Load average over 5 minutes.",
                               "Load average over 15 minutes."};
    for (int i = 0; i < 3; ++i) out.gauge(loadNames[i], loadHelps[i], m_v.load.value(i));
    out.gauge("vorla_uptime_seconds", "Seconds since the machine booted.", m_v.uptime);
}
