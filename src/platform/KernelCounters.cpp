#include "platform/KernelCounters.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace KernelCounters {

// Plain POSIX reads: these files are read several times a second, and QFile's
// own bookkeeping costs more than the kernel's work for a small /proc file.
QByteArray readFile(const QString& path, qint64 maxBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray out;
    char buf[8192];
    // /proc files report size 0, so read until end rather than by size.
    while (out.size() < maxBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<qsizetype>(std::min<qint64>(n, maxBytes - out.size())));
    }
    ::close(fd);
    return out;
}

QVector<Ticks> parseCpuTicks(const QByteArray& procStat) {
    QVector<Ticks> out;
    for (const QByteArray& line : procStat.split('\n')) {
        if (line.size() < 4 || !line.startsWith("cpu") || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5) continue;
        auto at = [&](int i) -> quint64 { return i < f.size() ? f[i].toULongLong() : 0; };
        // user nice system idle iowait irq softirq steal ...
        const quint64 user = at(1), nice = at(2), system = at(3), idle = at(4);
        const quint64 iowait = at(5), irq = at(6), softirq = at(7);
        out.push_back({user, system + irq + softirq, idle + iowait, nice});
    }
    return out;
}

CPUSample cpuBetween(const QVector<Ticks>& prev, const QVector<Ticks>& cur) {
    CPUSample s;
    if (prev.size() != cur.size()) {
        s.cores = QVector<double>(cur.size(), 0.0);
        return s;
    }
    double T = 0, U = 0, S = 0;
    s.cores.reserve(cur.size());
    for (int i = 0; i < cur.size(); ++i) {
        double d[4];
        for (int k = 0; k < 4; ++k)
            d[k] = cur[i][k] >= prev[i][k] ? static_cast<double>(cur[i][k] - prev[i][k]) : 0.0;
        const double sum = d[0] + d[1] + d[2] + d[3];
        s.cores.push_back(sum > 0 ? (d[0] + d[1] + d[3]) / sum : 0.0);
        T += sum;
        U += d[0] + d[3];
        S += d[1];
    }
    if (T > 0) {
        s.total = (U + S) / T;
        s.user = U / T;
        s.system = S / T;
    }
    return s;
}

MemInfo parseMeminfo(const QByteArray& meminfo) {
    QHash<QByteArray, double> kb;
    for (const QByteArray& line : meminfo.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0) continue;
        bool ok = false;
        const QByteArray rest = line.mid(colon + 1).trimmed();
        const double v = rest.split(' ').first().toDouble(&ok);
        if (ok) kb.insert(line.left(colon), v * 1024.0);
    }
    MemInfo r;
    if (!kb.contains("MemTotal") || kb.value("MemTotal") <= 0) return r;
    const double total = kb.value("MemTotal");
    const double available = kb.contains("MemAvailable")
                                 ? kb.value("MemAvailable")
                                 : kb.value("MemFree") + kb.value("Buffers") + kb.value("Cached");
    r.mem.total = total;
    r.mem.free = kb.value("MemFree");
    r.mem.wired = kb.value("SUnreclaim") + kb.value("KernelStack") + kb.value("PageTables");
    r.mem.compressed = kb.value("Zswap");
    r.mem.app = std::max(0.0, total - available - r.mem.wired - r.mem.compressed);
    r.mem.used = r.mem.app + r.mem.wired + r.mem.compressed;
    r.swapUsed = std::max(0.0, kb.value("SwapTotal") - kb.value("SwapFree"));
    r.ok = true;
    return r;
}

double installedMemory() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    return static_cast<double>(info.totalram) * static_cast<double>(info.mem_unit);
}

MemInfo readMeminfo(const QString& procRoot, const InstalledMemory& installed) {
    MemInfo r = parseMeminfo(readFile(procRoot + "/meminfo"));
    if (r.ok) return r;
    double total = 0;
    if (installed) total = installed();
    else if (procRoot == QLatin1String("/proc")) total = installedMemory();
    if (!std::isfinite(total) || total < 0) total = 0;
    r.mem = MemSample{};
    r.mem.total = total;
    r.mem.free = total;
    r.swapUsed = 0;
    return r;
}

int parsePressure(const QByteArray& psi) {
    double some = -1, full = -1;
    for (const QByteArray& line : psi.split('\n')) {
        const int at = line.indexOf("avg10=");
        if (at < 0) continue;
        const double v = line.mid(at + 6).split(' ').first().toDouble();
        if (line.startsWith("some")) some = v;
        else if (line.startsWith("full")) full = v;
    }
    if (some < 0 && full < 0) return 0;
    if (full >= 5) return 4;
    if (some >= 10) return 2;
    return 1;
}

bool isCountedInterface(const QString& name) {
    static const char* prefixes[] = {"en", "eth", "wl", "ww", "tun", "wg", "ppp"};
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1String(p))) return true;
    return false;
}

std::pair<quint64, quint64> parseNetDev(const QByteArray& netDev) {
    quint64 rx = 0, tx = 0;
    for (const QByteArray& line : netDev.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QString name = QString::fromLatin1(line.left(colon).trimmed());
        if (!isCountedInterface(name)) continue;
        const QList<QByteArray> f = line.mid(colon + 1).simplified().split(' ');
        if (f.size() < 9) continue;
        rx += f[0].toULongLong();
        tx += f[8].toULongLong();
    }
    return {rx, tx};
}

namespace {
QString readLine(const QString& path) { return QString::fromUtf8(readFile(path, 4096)).trimmed(); }
std::optional<double> readNumber(const QString& path) {
    bool ok = false;
    const double v = readLine(path).toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}
}  // namespace

std::optional<BatterySample> readBattery(const QString& powerSupplyDir) {
    const QDir dir(powerSupplyDir);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    bool haveMains = false, mainsOnline = false;
    for (const QString& e : entries) {
        const QString type = readLine(dir.filePath(e) + "/type");
        if (type == "Mains" || type.startsWith("USB")) {
            haveMains = true;
            if (readLine(dir.filePath(e) + "/online") == "1") mainsOnline = true;
        }
    }
    for (const QString& e : entries) {
        const QString base = dir.filePath(e);
        if (readLine(base + "/type") != "Battery") continue;
        // Peripheral batteries (mice, headsets) report scope "Device".
        if (readLine(base + "/scope") == "Device") continue;
        const auto capacity = readNumber(base + "/capacity");
        if (!capacity || !std::isfinite(*capacity)) continue;
        BatterySample s;
        s.percent = static_cast<int>(std::clamp(*capacity, -1e9, 1e9));
        const QString status = readLine(base + "/status");
        s.charging = status == "Charging";
        s.onAC = haveMains ? mainsOnline : status != "Discharging";
        std::optional<double> secs = readNumber(base + (s.charging ? "/time_to_full_now" : "/time_to_empty_now"));
        if (!secs) {
            // Derive the estimate from energy (µWh, µW) or charge (µAh, µA).
            auto now = readNumber(base + "/energy_now"), full = readNumber(base + "/energy_full");
            auto rate = readNumber(base + "/power_now");
            if (!now || !rate) {
                now = readNumber(base + "/charge_now");
                full = readNumber(base + "/charge_full");
                rate = readNumber(base + "/current_now");
            }
            if (now && rate && std::abs(*rate) > 0 && (status == "Charging" || status == "Discharging")) {
                const double r = std::abs(*rate);
                const double hours = s.charging ? (full ? (*full - *now) / r : -1) : *now / r;
                if (hours >= 0) secs = hours * 3600.0;
            }
        }
        // A near-zero rate from the firmware gives an estimate beyond any int;
        // converting that would be undefined, so it counts as no estimate.
        if (secs && *secs >= 0 && *secs / 60.0 < 2147483647.0) s.minutes = static_cast<int>(*secs / 60.0);
        return s;
    }
    return std::nullopt;
}

std::array<double, 3> parseLoadavg(const QByteArray& loadavg) {
    const QList<QByteArray> f = loadavg.simplified().split(' ');
    std::array<double, 3> out{0, 0, 0};
    for (int i = 0; i < 3 && i < f.size(); ++i) out[i] = f[i].toDouble();
    return out;
}

double parseUptime(const QByteArray& uptime) { return uptime.simplified().split(' ').first().toDouble(); }

std::pair<double, double> diskSpace(const QString& path) {
    struct statvfs st {};
    if (::statvfs(path.toLocal8Bit().constData(), &st) != 0) return {0, 0};
    const double total = static_cast<double>(st.f_blocks) * st.f_frsize;
    const double avail = static_cast<double>(st.f_bavail) * st.f_frsize;
    return {total - avail, total};
}

QString fileSystemType(const QByteArray& mounts, const QString& mountPoint) {
    QString type;
    for (const QByteArray& line : mounts.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() >= 3 && QString::fromUtf8(f[1]) == mountPoint) type = QString::fromUtf8(f[2]);  // last wins
    }
    return type;
}

}  // namespace KernelCounters
