#include "platform/KernelCounters.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <optional>
#include <cerrno>
#include <cstring>
#include <dirent.h>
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
    // /proc files report size 0, so read until the end rather than by size,
    // straight into the result: most of them fit in the first block.
    QByteArray out;
    qsizetype used = 0;
    out.resize(std::min<qint64>(maxBytes, 8192));
    while (used < out.size()) {
        const ssize_t n = ::read(fd, out.data() + used, static_cast<size_t>(out.size() - used));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += n;
        if (used == out.size() && out.size() < maxBytes) out.resize(std::min<qint64>(maxBytes, out.size() * 2));
    }
    ::close(fd);
    out.truncate(used);
    return out;
}

QStringList entryNames(const QString& dir) {
    QStringList out;
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        out.append(QFile::decodeName(e->d_name));
    }
    ::closedir(d);
    return out;
}

namespace {

// The counter files are read every pass: they are walked in place, a line
// and a field at a time, without copies.
template <typename F>
void forEachLine(QByteArrayView text, F&& f) {
    while (!text.isEmpty()) {
        const qsizetype nl = text.indexOf('\n');
        f(nl < 0 ? text : text.first(nl));
        if (nl < 0) return;
        text = text.sliced(nl + 1);
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The next field of `line` separated by white space, from `at` on; empty at the end.
QByteArrayView nextField(QByteArrayView line, qsizetype& at) {
    while (at < line.size() && isBlank(line[at])) ++at;
    const qsizetype from = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    return line.sliced(from, at - from);
}

}  // namespace

QVector<Ticks> parseCpuTicks(const QByteArray& procStat) {
    QVector<Ticks> out;
    forEachLine(procStat, [&](QByteArrayView line) {
        if (line.size() < 4 || !line.startsWith("cpu") || !std::isdigit(static_cast<unsigned char>(line[3]))) return;
        // cpuN user nice system idle iowait irq softirq steal ...
        quint64 v[8] = {};
        qsizetype at = 0;
        int fields = 0;
        for (QByteArrayView f = nextField(line, at); !f.isEmpty() && fields < 8; f = nextField(line, at)) {
            if (fields > 0) v[fields] = f.toULongLong();
            ++fields;
        }
        if (fields < 5) return;
        const quint64 user = v[1], nice = v[2], system = v[3], idle = v[4];
        const quint64 iowait = v[5], irq = v[6], softirq = v[7];
        out.push_back({user, system + irq + softirq, idle + iowait, nice});
    });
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
        for (int k = 0; k < 4; ++k) d[k] = cur[i][k] >= prev[i][k] ? static_cast<double>(cur[i][k] - prev[i][k]) : 0.0;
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
    // The fields used, in bytes; absent ones stay unset.
    enum Field {
        Total,
        Free,
        Available,
        Buffers,
        Cached,
        SUnreclaim,
        KernelStack,
        PageTables,
        Zswap,
        SwapTotal,
        SwapFree,
        Count
    };
    static constexpr QByteArrayView names[Count] = {"MemTotal", "MemFree",    "MemAvailable", "Buffers",
                                                    "Cached",   "SUnreclaim", "KernelStack",  "PageTables",
                                                    "Zswap",    "SwapTotal",  "SwapFree"};
    std::optional<double> kb[Count];
    forEachLine(meminfo, [&](QByteArrayView line) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return;
        const QByteArrayView name = line.first(colon);
        const auto* it = std::find(std::begin(names), std::end(names), name);
        if (it == std::end(names)) return;
        qsizetype at = colon + 1;
        bool ok = false;
        const double v = nextField(line, at).toDouble(&ok);
        if (ok) kb[it - std::begin(names)] = v * 1024.0;
    });
    auto value = [&](Field f) { return kb[f].value_or(0.0); };
    MemInfo r;
    if (value(Total) <= 0) return r;
    const double total = value(Total);
    const double available = kb[Available] ? *kb[Available] : value(Free) + value(Buffers) + value(Cached);
    r.mem.total = total;
    r.mem.free = value(Free);
    r.mem.wired = value(SUnreclaim) + value(KernelStack) + value(PageTables);
    r.mem.compressed = value(Zswap);
    r.mem.app = std::max(0.0, total - available - r.mem.wired - r.mem.compressed);
    r.mem.used = r.mem.app + r.mem.wired + r.mem.compressed;
    r.swapUsed = std::max(0.0, value(SwapTotal) - value(SwapFree));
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
    if (installed)
        total = installed();
    else if (procRoot == QLatin1String("/proc"))
        total = installedMemory();
    if (!std::isfinite(total) || total < 0) total = 0;
    r.mem = MemSample{};
    r.mem.total = total;
    r.mem.free = total;
    r.swapUsed = 0;
    return r;
}

int parsePressure(const QByteArray& psi) {
    double some = -1, full = -1;
    forEachLine(psi, [&](QByteArrayView line) {
        const qsizetype at = line.indexOf("avg10=");
        if (at < 0) return;
        qsizetype from = at + 6;
        const double v = nextField(line, from).toDouble();
        if (line.startsWith("some"))
            some = v;
        else if (line.startsWith("full"))
            full = v;
    });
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

QVector<NamedBytes> parseNetDevPerInterface(const QByteArray& netDev) {
    QVector<NamedBytes> out;
    forEachLine(netDev, [&](QByteArrayView line) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return;
        const QString name = QString::fromLatin1(line.first(colon).trimmed());
        if (!isCountedInterface(name)) return;
        // rx: bytes packets errs drop fifo frame compressed multicast, then tx bytes ...
        quint64 v[9] = {};
        qsizetype at = colon + 1;
        int fields = 0;
        for (QByteArrayView f = nextField(line, at); !f.isEmpty() && fields < 9; f = nextField(line, at))
            v[fields++] = f.toULongLong();
        if (fields < 9) return;
        out.append({name, v[0], v[8]});
    });
    return out;
}

std::pair<quint64, quint64> parseNetDev(const QByteArray& netDev) {
    quint64 rx = 0, tx = 0;
    for (const NamedBytes& i : parseNetDevPerInterface(netDev)) {
        rx += i.first;
        tx += i.second;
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
