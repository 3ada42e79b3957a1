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
    for (const auto& s : temps) {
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

QVector<ProcInfo> Store::topCPU() const { return sortedBy(procs, &ProcInfo::cpu, 8); }
QVector<ProcInfo> Store::topMem() const { return sortedBy(procs, &ProcInfo::memMB, 8); }

QString Store::hostName() {
    if (!m_hostName) {
        if (demo)
            m_hostName = QStringLiteral("MacBook Pro");
        else {
            const QString h = QHostInfo::localHostName();
            m_hostName = h.isEmpty() ? QStringLiteral("Computer") : h;
        }
    }
    return *m_hostName;
}

QString Store::serial() {
    if (!m_serial) m_serial = demo ? QString(10, QChar(0x2022)) : m_reader.serialNumber();
    return *m_serial;
}

QVector<std::pair<QString, int>> Store::coreLayout() {
    if (!m_coreLayout) m_coreLayout = m_reader.coreLayout();
    return *m_coreLayout;
}

QString Store::snapshot() {
    const auto temp = cpuTemp();
    QJsonArray top, all;
    const QVector<ProcInfo> topList = topMem();
    for (int i = 0; i < topList.size() && i < 5; ++i) top.append(procObject(topList[i]));
    for (const auto& p : sortedBy(procs, &ProcInfo::memMB, 40)) all.append(procObject(p));
    const QJsonObject doc{
        {"host", hostName()},
        {"chip", chip},
        {"cpu", cpu.total},
        {"gpu", gpu.util},
        {"ram", mem.used / std::max(1.0, mem.total)},
        {"disk", diskUsed / std::max(1.0, diskTotal)},
        {"battery", battery ? battery->percent : -1},
        {"rx", rxRate},
        {"tx", txRate},
        {"temp", temp.value_or(0.0)},
        {"onAC", battery ? battery->onAC : true},
        {"uptime", uptime},
        {"load", load.isEmpty() ? 0.0 : load.first()},
        {"ramUsed", mem.used},
        {"ramTotal", mem.total},
        {"diskUsed", diskUsed},
        {"diskTotal", diskTotal},
        {"latency", net.latency.value_or(-1.0)},
        {"top", top},
        {"procs", all},
    };
    const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    return bytes.isEmpty() ? QStringLiteral("{}") : QString::fromUtf8(bytes);
}
