#include "platform/UserProcesses.h"

#include "platform/ProcessList.h"

#include <QFile>
#include <unistd.h>

namespace UserProcesses {
namespace {
bool toU64(QByteArrayView v, quint64& out) {
    if (v.isEmpty()) return false;
    quint64 n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + quint64(c - '0');
    }
    out = n;
    return true;
}

const QLatin1String kDeleted(" (deleted)");
}  // namespace

Status parseStatus(QByteArrayView text) {
    Status st;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0) end = text.size();
        const QByteArrayView line = text.sliced(pos, end - pos);
        pos = end + 1;
        const auto numbers = [&](qsizetype from) {
            QVector<quint64> out;
            qsizetype i = from;
            while (i < line.size()) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
                qsizetype j = i;
                while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
                quint64 v = 0;
                if (j > i && toU64(line.sliced(i, j - i), v))
                    out.append(v);
                else if (j > i)
                    break;
                i = j;
            }
            return out;
        };
        if (line.startsWith("Uid:")) {
            const auto v = numbers(4);
            if (v.size() >= 2 && v[1] <= 0xffffffffULL) st.euid = quint32(v[1]);
        } else if (line.startsWith("RssAnon:")) {
            const auto v = numbers(8);
            if (!v.isEmpty()) st.rssAnonKB = v[0];
        } else if (line.startsWith("VmSwap:")) {
            const auto v = numbers(7);
            if (!v.isEmpty()) st.vmSwapKB = v[0];
        }
    }
    return st;
}

QString exeBaseName(const QString& target) {
    QString t = target;
    if (t.endsWith(kDeleted)) t.chop(kDeleted.size());
    const qsizetype slash = t.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? t : t.mid(slash + 1);
}

QStringList splitCmdline(QByteArrayView raw) {
    QStringList out;
    qsizetype i = 0;
    while (i < raw.size()) {
        qsizetype j = raw.indexOf('\0', i);
        if (j < 0) j = raw.size();
        out.append(QString::fromUtf8(raw.sliced(i, j - i)));
        i = j + 1;
    }
    return out;
}

QString flatpakAppId(QByteArrayView text) {
    bool inApplication = false;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0) end = text.size();
        const QByteArrayView line = text.sliced(pos, end - pos).trimmed();
        pos = end + 1;
        if (line.startsWith('[')) {
            inApplication = line == QByteArrayView("[Application]");
            continue;
        }
        if (!inApplication) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && line.first(eq).trimmed() == QByteArrayView("name"))
            return QString::fromUtf8(line.sliced(eq + 1).trimmed());
    }
    return {};
}

QString snapName(QByteArrayView cgroup, const QString& exePath) {
    // "…/app.slice/snap.spotify.spotify-1f2e….scope", "snap.foo_beta.daemon.service"
    for (qsizetype at = cgroup.indexOf("/snap."); at >= 0; at = cgroup.indexOf("/snap.", at + 1)) {
        const qsizetype from = at + 6;
        qsizetype end = from;
        while (end < cgroup.size() && cgroup[end] != '.' && cgroup[end] != '/' && cgroup[end] != '\n') ++end;
        if (end > from && end < cgroup.size() && cgroup[end] == '.')
            return QString::fromUtf8(cgroup.sliced(from, end - from));
    }
    if (exePath.startsWith(QLatin1String("/snap/"))) {
        const qsizetype slash = exePath.indexOf(QLatin1Char('/'), 6);
        if (slash > 6) return exePath.mid(6, slash - 6);
    }
    return {};
}

std::optional<qint64> parseBootTime(QByteArrayView text) {
    qsizetype at = text.startsWith("btime ") ? 0 : text.indexOf("\nbtime ");
    if (at < 0) return std::nullopt;
    if (at > 0) ++at;
    qsizetype i = at + 6;
    while (i < text.size() && text[i] == ' ') ++i;
    qsizetype j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    quint64 v = 0;
    if (j == i || j - i > 18 || !toU64(text.sliced(i, j - i), v)) return std::nullopt;
    return qint64(v);
}

std::optional<qint64> bootTime(const QString& procRoot) {
    QFile f(procRoot + QStringLiteral("/stat"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    return parseBootTime(f.read(1 << 20));
}

long ticksPerSecond() {
    static const long t = [] {
        const long v = sysconf(_SC_CLK_TCK);
        return v > 0 ? v : 100L;
    }();
    return t;
}

namespace {
QString withoutDeleted(const QByteArray& target) {
    QString t = QString::fromUtf8(target);
    if (t.endsWith(kDeleted)) t.chop(kDeleted.size());
    return t;
}
}  // namespace

QVector<Proc> read(const QString& procRoot, quint32 uid, long tps, Cache* cache) {
    if (tps <= 0) tps = ticksPerSecond();
    static const quint64 pageKB = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return quint64(p > 0 ? p : 4096) / 1024;
    }();
    constexpr quint64 kKernelThread = 0x00200000;  // PF_KTHREAD
    QVector<Proc> out;
    const ProcessList::ProcWalk walk(procRoot);
    const QVector<qint32>& pids = walk.pids();
    if (pids.isEmpty()) return out;  // unreadable /proc: the cache stays for the next pass
    out.reserve(pids.size() / 2);
    Cache local;
    Cache& c = cache ? *cache : local;
    QHash<qint32, Cache::Known> next;
    next.reserve(c.known.size());
    static thread_local QByteArray buf(16384, Qt::Uninitialized);
    for (qint32 pid : pids) {
        if (pid < 2) continue;
        const auto readFile = [&](const char* leaf) { return walk.read(pid, leaf, buf.data(), buf.size()); };
        qint64 n = readFile("stat");
        if (n <= 0) continue;
        const auto stat = parseStat(QByteArrayView(buf.constData(), n));
        if (!stat || (stat->flags & kKernelThread) || stat->ppid == 2 || pid == 2) continue;
        // A zombie has ended: it holds no memory, runs nothing and takes no signal.
        if (stat->state == 'Z') continue;
        const QString comm = QString::fromUtf8(stat->comm);
        const auto cached = c.known.constFind(pid);
        const bool same = cached != c.known.cend() && cached->startTime == stat->startTime && cached->comm == comm;
        // A process keeps its owner until it runs another program (which
        // changes its short name): another user's process costs one read.
        if (same && !cached->ours) {
            next.insert(pid, *cached);
            continue;
        }
        Cache::Known k = same ? *cached : Cache::Known{};
        if (!same) {
            k.startTime = stat->startTime;
            k.comm = comm;
            // The folder belongs to the process's effective user while it is
            // dumpable; otherwise status says whose it is.
            const bool ownerMatches = walk.folderOwner(pid) == uid;
            k.ours = ownerMatches;
            k.passesSinceDetail = Cache::kDetailEvery;
            if (!ownerMatches) {
                n = readFile("status");
                if (n <= 0) continue;
                const Status status = parseStatus(QByteArrayView(buf.constData(), n));
                k.ours = status.euid && *status.euid == uid;
                if (!k.ours) {
                    next.insert(pid, k);
                    continue;
                }
            }
        }
        // Swap and the shared part of the resident memory move slowly and cost
        // two more reads: they are read again every few passes; the resident
        // count of stat follows the anonymous memory in between.
        if (k.passesSinceDetail >= Cache::kDetailEvery) {
            n = readFile("status");
            if (n <= 0) continue;
            const Status status = parseStatus(QByteArrayView(buf.constData(), n));
            if (!status.euid || *status.euid != uid) continue;
            k.vmSwapKB = status.vmSwapKB;
            n = readFile("statm");
            QByteArrayView f[3];
            const int count = ProcessList::tokens(QByteArrayView(buf.constData(), std::max<qint64>(n, 0)), f, 3);
            quint64 resident = 0, shared = 0;
            k.nonAnonPages = count == 3 && toU64(f[1], resident) && toU64(f[2], shared) && resident >= shared
                                 ? qint64(stat->rssPages) - qint64(resident - shared)
                                 : 0;
            k.passesSinceDetail = 0;
        }
        ++k.passesSinceDetail;
        const qint64 anonPages = qint64(stat->rssPages) - k.nonAnonPages;
        const quint64 anonKB = quint64(std::max<qint64>(anonPages, 0)) * pageKB;
        if (!same) {
            k.path = withoutDeleted(walk.readLink(pid, "exe"));
            n = readFile("cmdline");
            if (n > 0) k.args = splitCmdline(QByteArrayView(buf.constData(), n));
            // Sandboxed applications run programs of their own, which no
            // desktop entry names: the sandbox says whose they are.
            n = walk.readRegular(pid, "root/.flatpak-info", buf.data(), buf.size());
            if (n > 0) k.flatpakId = flatpakAppId(QByteArrayView(buf.constData(), n));
            if (k.flatpakId.isEmpty()) {
                n = readFile("cgroup");
                k.snap = snapName(QByteArrayView(buf.constData(), std::max<qint64>(n, 0)), k.path);
            }
        }
        Proc p;
        p.pid = pid;
        p.ppid = stat->ppid;
        p.session = stat->session;
        p.stopped = stat->state == 'T';
        p.cpuNs = (stat->utime + stat->stime) * (1'000'000'000ULL / quint64(tps));
        p.startTime = stat->startTime;
        p.footprintBytes = (anonKB + k.vmSwapKB) * 1024;
        p.comm = comm;
        p.path = k.path;
        p.args = k.args;
        p.flatpakId = k.flatpakId;
        p.snap = k.snap;
        next.insert(pid, std::move(k));
        out.append(std::move(p));
    }
    c.known = std::move(next);
    return out;
}

namespace {
QByteArray readAll(const QString& procRoot, qint32 pid, const char* file) {
    QFile f(procRoot + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/') + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    return f.read(65536);
}
}  // namespace

std::optional<Stat> statOf(const QString& procRoot, qint32 pid) { return parseStat(readAll(procRoot, pid, "stat")); }

std::optional<quint32> euidOf(const QString& procRoot, qint32 pid) {
    const QByteArray s = readAll(procRoot, pid, "status");
    if (s.isEmpty()) return std::nullopt;
    return parseStatus(s).euid;
}

QString exePathOf(const QString& procRoot, qint32 pid) {
    const QByteArray link =
        QFile::encodeName(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe"));
    char target[4096];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    return n > 0 ? withoutDeleted(QByteArray(target, n)) : QString();
}

QByteArray cgroupOf(const QString& procRoot, qint32 pid) { return readAll(procRoot, pid, "cgroup"); }

}  // namespace UserProcesses
