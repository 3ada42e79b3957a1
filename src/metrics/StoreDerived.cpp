// Values derived from the store's fields, and the metrics document.
#include "metrics/Store.h"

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
