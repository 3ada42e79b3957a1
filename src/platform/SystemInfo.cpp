#include "platform/SystemInfo.h"

#include "platform/KernelCounters.h"

#include <QSet>
#include <algorithm>

namespace SystemInfo {

namespace {

QByteArray read(const QString& path) { return KernelCounters::readFile(path, 1 << 20); }

// sysfs and procfs values end in a newline; device-tree strings in a zero byte.
QString firstLine(const QByteArray& raw) {
    QByteArray text = raw;
    const int nul = text.indexOf('\0');
    if (nul >= 0) text.truncate(nul);
    const int nl = text.indexOf('\n');
    if (nl >= 0) text.truncate(nl);
    return QString::fromUtf8(text).trimmed();
}

QString cpuinfoField(const QByteArray& cpuinfo, const QByteArray& key) {
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != key) continue;
        const QString value = QString::fromUtf8(line.mid(colon + 1)).simplified();
        if (!value.isEmpty()) return value;
    }
    return {};
}

QString osReleaseValue(const Roots& roots, const QString& key) {
    QByteArray text = read(roots.etc + QStringLiteral("/os-release"));
    // The file may be missing from /etc; the distribution's copy lives in /usr/lib.
    if (text.isEmpty()) text = read(roots.etc + QStringLiteral("/../usr/lib/os-release"));
    return parseOsRelease(text).value(key);
}

QVector<int> cpusOf(const Roots& roots, const char* pmu) {
    return parseCpuList(read(roots.sys + QStringLiteral("/devices/") + QLatin1String(pmu) + QStringLiteral("/cpus")));
}

}  // namespace

QString cpuBrand(const QByteArray& cpuinfo) {
    const QString model = cpuinfoField(cpuinfo, "model name");
    return model.isEmpty() ? cpuinfoField(cpuinfo, "Hardware") : model;
}

QHash<QString, QString> parseOsRelease(const QByteArray& text) {
    QHash<QString, QString> out;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        QString value = line.mid(eq + 1);
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            const bool dquoted = value.front() == QLatin1Char('"');
            value = value.mid(1, value.size() - 2);
            if (dquoted) {
                QString plain;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) ++i;
                    plain += value[i];
                }
                value = plain;
            }
        }
        out.insert(line.left(eq), value);
    }
    return out;
}

QVector<int> parseCpuList(const QByteArray& text) {
    QSet<int> seen;
    for (const QByteArray& part : text.trimmed().split(',')) {
        const QList<QByteArray> range = part.trimmed().split('-');
        bool ok1 = false, ok2 = false;
        const int lo = range.value(0).toInt(&ok1);
        const int hi = range.size() == 2 ? range[1].toInt(&ok2) : lo;
        if (!ok1 || (range.size() == 2 && !ok2) || range.size() > 2 || lo < 0 || hi < lo) continue;
        // A corrupt range must not make us count to two billion.
        if (hi - lo > 65536) continue;
        for (int c = lo; c <= hi; ++c) seen.insert(c);
    }
    QVector<int> out(seen.cbegin(), seen.cend());
    std::sort(out.begin(), out.end());
    return out;
}

QVector<int> onlineCpus(const QByteArray& procStat) {
    QVector<int> out;
    for (const QByteArray& line : procStat.split('\n')) {
        if (line.size() < 4 || !line.startsWith("cpu")) continue;
        const int space = line.indexOf(' ');
        bool ok = false;
        const int n = line.mid(3, space < 0 ? -1 : space - 3).toInt(&ok);
        if (ok && n >= 0) out.push_back(n);
    }
    return out;
}

int logicalCpuCount(const Roots& roots) {
    const int fromStat = int(onlineCpus(read(roots.proc + QStringLiteral("/stat"))).size());
    if (fromStat > 0) return fromStat;
    return int(parseCpuList(read(roots.sys + QStringLiteral("/devices/system/cpu/online"))).size());
}

bool isHybrid(const Roots& roots) {
    return !cpusOf(roots, "cpu_core").isEmpty() && !cpusOf(roots, "cpu_atom").isEmpty();
}

QVector<std::pair<QString, int>> coreLayout(const QVector<int>& cpus, const QVector<int>& performance,
                                            const QVector<int>& efficiency, int logicalCount) {
    QVector<std::pair<QString, int>> out;
    if (!performance.isEmpty() && !efficiency.isEmpty()) {
        QVector<int> order = cpus;
        if (order.isEmpty()) {
            order = performance + efficiency;
            std::sort(order.begin(), order.end());
            order.erase(std::unique(order.begin(), order.end()), order.end());
        }
        const QSet<int> eff(efficiency.cbegin(), efficiency.cend());
        int p = 0, e = 0;
        for (int c : order) {
            if (eff.contains(c))
                out.push_back({QStringLiteral("Efficiency core %1").arg(++e), 1});
            else
                out.push_back({QStringLiteral("Performance core %1").arg(++p), 0});
        }
        return out;
    }
    const int n = std::max(1, logicalCount);
    for (int i = 1; i <= n; ++i) out.push_back({QStringLiteral("Core %1").arg(i), 0});
    return out;
}

QVector<std::pair<QString, int>> readCoreLayout(const Roots& roots) {
    const QVector<int> cpus = onlineCpus(read(roots.proc + QStringLiteral("/stat")));
    return coreLayout(cpus, cpusOf(roots, "cpu_core"), cpusOf(roots, "cpu_atom"), logicalCpuCount(roots));
}

QString serialNumber(const Roots& roots) {
    return firstLine(read(roots.sys + QStringLiteral("/class/dmi/id/product_serial")));
}

QString productName(const Roots& roots) {
    const QString dmi = firstLine(read(roots.sys + QStringLiteral("/class/dmi/id/product_name")));
    return !dmi.isEmpty() ? dmi : firstLine(read(roots.proc + QStringLiteral("/device-tree/model")));
}

QString readCpuBrand(const Roots& roots) { return cpuBrand(read(roots.proc + QStringLiteral("/cpuinfo"))); }

QString osVersionId(const Roots& roots) { return osReleaseValue(roots, QStringLiteral("VERSION_ID")); }

}  // namespace SystemInfo
