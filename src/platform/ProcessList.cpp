#include "platform/ProcessList.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace ProcessList {

namespace {

template <typename T>
bool toNumber(QByteArrayView s, T& out) {
    if (s.isEmpty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e;
}

}  // namespace

int tokens(QByteArrayView s, QByteArrayView* out, int max) {
    int n = 0;
    qsizetype i = 0;
    const qsizetype len = s.size();
    while (i < len && n < max) {
        while (i < len && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t')) ++i;
        const qsizetype start = i;
        while (i < len && s[i] != ' ' && s[i] != '\n' && s[i] != '\t') ++i;
        if (i > start) out[n++] = s.sliced(start, i - start);
    }
    return n;
}

std::optional<Stat> parseStat(QByteArrayView line) {
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open <= 0 || close < open) return std::nullopt;
    Stat st;
    if (!toNumber(line.first(open).trimmed(), st.pid)) return std::nullopt;
    st.comm = line.sliced(open + 1, close - open - 1).toByteArray();

    // Fields after the name, numbered as proc(5) does: state is field 3.
    constexpr int wanted = 22;  // through field 24 (rss)
    QByteArrayView f[wanted];
    if (tokens(line.sliced(close + 1), f, wanted) < wanted) return std::nullopt;
    if (f[0].size() != 1) return std::nullopt;
    st.state = f[0][0];
    qint64 rss = 0;
    if (!toNumber(f[1], st.ppid) || !toNumber(f[3], st.session) || !toNumber(f[6], st.flags) ||
        !toNumber(f[11], st.utime) || !toNumber(f[12], st.stime) || !toNumber(f[19], st.startTime) ||
        !toNumber(f[21], rss))
        return std::nullopt;
    st.rssPages = rss > 0 ? static_cast<quint64>(rss) : 0;
    return st;
}

std::optional<std::pair<quint64, quint64>> parseIo(QByteArrayView text) {
    std::optional<quint64> r, w;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0) end = text.size();
        const QByteArrayView line = text.sliced(pos, end - pos);
        pos = end + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArrayView key = line.first(colon);
        quint64 v = 0;
        if (!toNumber(line.sliced(colon + 1).trimmed(), v)) continue;
        if (key == "read_bytes")
            r = v;
        else if (key == "write_bytes")
            w = v;
    }
    if (!r || !w) return std::nullopt;
    return std::make_pair(*r, *w);
}

double cpuPercent(quint64 prevTicks, quint64 curTicks, double seconds, long ticksPerSecond) {
    if (curTicks <= prevTicks || seconds <= 0 || ticksPerSecond <= 0) return 0.0;
    return static_cast<double>(curTicks - prevTicks) / static_cast<double>(ticksPerSecond) / seconds * 100.0;
}

namespace {
// The process ids in the open folder `dirFd`, ascending; the folder stays open.
QVector<qint32> listPidsIn(int dirFd) {
    QVector<qint32> pids;
    const int own = dirFd < 0 ? -1 : ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return pids;
    DIR* dir = fdopendir(own);
    if (!dir) {
        ::close(own);
        return pids;
    }
    // The copy shares the original's reading position: start from the top.
    rewinddir(dir);
    while (const dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (*n < '1' || *n > '9') continue;
        qint32 pid = 0;
        const QByteArrayView name(n);
        if (toNumber(name, pid) && pid > 0) pids.push_back(pid);
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}
}  // namespace

QVector<qint32> listPids(const QString& procRoot) {
    const DirFd root(QFile::encodeName(procRoot));
    return listPidsIn(root.fd());
}

static_assert(AT_FDCWD == -100, "readSmall's default folder");

qint64 readSmall(const char* path, char* buf, qint64 cap, int dirFd) {
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    qint64 total = 0;
    while (total < cap) {
        const ssize_t n = ::read(fd, buf + total, static_cast<size_t>(cap - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A process that exits between open and read answers ESRCH.
            ::close(fd);
            return -1;
        }
        total += n;
        if (n == 0 || total < cap) break;
    }
    ::close(fd);
    return total;
}

DirFd::DirFd(const QByteArray& path) : m_fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirFd::~DirFd() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {
// "PID/leaf" in `out`; false when it does not fit.
template <size_t N>
bool processPath(char (&out)[N], qint32 pid, const char* leaf) {
    const int n = std::snprintf(out, N, "%d/%s", pid, leaf);
    return n > 0 && size_t(n) < N;
}
}  // namespace

ProcWalk::ProcWalk(const QString& procRoot) : m_root(QFile::encodeName(procRoot)), m_pids(listPidsIn(m_root.fd())) {}

qint64 ProcWalk::read(qint32 pid, const char* leaf, char* buf, qint64 cap) const {
    char path[320];
    return processPath(path, pid, leaf) ? readSmall(path, buf, cap, m_root.fd()) : -1;
}

qint64 ProcWalk::readRegular(qint32 pid, const char* leaf, char* buf, qint64 cap) const {
    char path[320];
    if (!processPath(path, pid, leaf)) return -1;
    const int fd = ::openat(m_root.fd(), path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    qint64 n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const ssize_t got = ::read(fd, buf, size_t(cap));
        n = got < 0 ? -1 : qint64(got);
    }
    ::close(fd);
    return n;
}

QByteArray ProcWalk::readLink(qint32 pid, const char* leaf) const {
    char path[320];
    char target[4096];
    if (!processPath(path, pid, leaf)) return {};
    const ssize_t n = ::readlinkat(m_root.fd(), path, target, sizeof target);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

int ProcWalk::openFolder(qint32 pid, const char* leaf) const {
    char path[320];
    return processPath(path, pid, leaf) ? ::openat(m_root.fd(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}

std::optional<quint32> ProcWalk::folderOwner(qint32 pid) const {
    char path[32];
    std::snprintf(path, sizeof path, "%d", pid);
    struct stat st {};
    if (::fstatat(m_root.fd(), path, &st, 0) != 0) return std::nullopt;
    return quint32(st.st_uid);
}

bool ProcWalk::forEachFd(qint32 pid, const std::function<void(const char* fd, QByteArrayView target)>& visit) const {
    const int fdDirFd = openFolder(pid, "fd");
    if (fdDirFd < 0) return false;
    DIR* dir = ::fdopendir(fdDirFd);
    if (!dir) {
        ::close(fdDirFd);
        return false;
    }
    char target[256];  // longer targets are paths no caller looks for
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const ssize_t n = ::readlinkat(fdDirFd, e->d_name, target, sizeof target);
        if (n > 0) visit(e->d_name, QByteArrayView(target, n));
    }
    ::closedir(dir);  // closes fdDirFd too
    return true;
}

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

constexpr qsizetype kCommMax = 15;  // TASK_COMM_LEN less its terminating zero

QByteArrayView baseName(QByteArrayView path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.sliced(slash + 1);
}

bool isMemfd(QByteArrayView name) { return name.startsWith("memfd:"); }

}  // namespace

bool nameMayBeCut(QByteArrayView comm) { return comm.size() == kCommMax || isMemfd(comm); }

QString programName(QByteArrayView comm, QByteArrayView exe, QByteArrayView cmdline) {
    const QString kept = QString::fromUtf8(comm);
    if (!nameMayBeCut(comm)) return kept;
    if (exe.endsWith(" (deleted)")) exe.chop(10);
    const QByteArrayView exeBase = baseName(exe);
    const qsizetype nul = cmdline.indexOf('\0');
    QByteArrayView argv0 = nul < 0 ? cmdline : cmdline.first(nul);
    if (const qsizetype blank = argv0.indexOf(' '); blank >= 0) argv0 = argv0.first(blank);
    const QByteArrayView argvBase = baseName(argv0);

    // A memfd's link reads "/memfd:NAME (deleted)", and NAME may hold slashes.
    if (isMemfd(comm) || exe.startsWith("/memfd:"))
        return argvBase.isEmpty() || isMemfd(argvBase) ? kept : QString::fromUtf8(argvBase);
    if (exeBase.size() > comm.size() && exeBase.startsWith(comm)) return QString::fromUtf8(exeBase);
    if (argvBase.size() > comm.size() && argvBase.startsWith(comm)) return QString::fromUtf8(argvBase);
    return kept;
}

QString programName(int dirFd, qint32 pid, QByteArrayView comm) {
    if (!nameMayBeCut(comm)) return QString::fromUtf8(comm);
    char path[64];
    char exe[4096];
    std::snprintf(path, sizeof path, "%d/exe", pid);
    // Another user's process keeps its link to itself; its command line is open to all.
    const ssize_t n = ::readlinkat(dirFd, path, exe, sizeof exe);
    const QByteArrayView exeView(exe, n > 0 && n < ssize_t(sizeof exe) ? n : 0);
    char cmdline[4096];
    std::snprintf(path, sizeof path, "%d/cmdline", pid);
    const qint64 got = readSmall(path, cmdline, sizeof cmdline, dirFd);
    return programName(comm, exeView, QByteArrayView(cmdline, std::max<qint64>(got, 0)));
}

}  // namespace ProcessList

using namespace ProcessList;

ProcessSampler::ProcessSampler(QString procRoot, long ticksPerSecond, long pageSize)
    : m_procRoot(std::move(procRoot)),
      m_ticksPerSecond(ticksPerSecond > 0 ? ticksPerSecond : sysconf(_SC_CLK_TCK)),
      m_pageSize(pageSize > 0 ? pageSize : sysconf(_SC_PAGESIZE)) {
    if (m_ticksPerSecond <= 0) m_ticksPerSecond = 100;
    if (m_pageSize <= 0) m_pageSize = 4096;
}

QVector<ProcInfo> ProcessSampler::sample() { return sample(monotonicSeconds()); }

ProcessSampler::~ProcessSampler() {
    for (const Seen& s : std::as_const(m_prev))
        if (s.fd >= 0) ::close(s.fd);
}

int ProcessSampler::keptFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
    return int(std::min<rlim_t>(limit.rlim_cur / 2, 16384));
}

QVector<ProcInfo> ProcessSampler::sample(double now) {
    const ProcWalk walk(m_procRoot);
    const QVector<qint32>& pids = walk.pids();
    QVector<ProcInfo> out;
    if (pids.isEmpty()) return out;  // unreadable /proc: keep the baseline for the next pass
    out.reserve(pids.size());

    // Only the kernel's files read anew from an open descriptor, and only
    // they stop reading once their process is gone.
    struct statfs fs {};
    constexpr decltype(fs.f_type) procMagic = 0x9fa0;  // PROC_SUPER_MAGIC
    const bool keep = ::fstatfs(walk.fd(), &fs) == 0 && fs.f_type == procMagic;
    const int limit = keep ? keptFilesLimit() : 0;

    // Two passes a few milliseconds apart would turn one clock tick into a
    // large share; a floor on the interval keeps such figures honest.
    const double seconds = m_prevT ? std::max(now - *m_prevT, 0.1) : 0.0;
    const double mib = static_cast<double>(m_pageSize) / 1048576.0;

    QHash<qint32, Seen> cur;
    cur.reserve(pids.size());
    int kept = 0;
    char buf[4096];
    char path[32];
    for (const qint32 pid : pids) {
        const auto prev = m_prev.find(pid);
        int fd = -1;
        qint64 n = -1;
        if (prev != m_prev.end() && prev->fd >= 0) {
            // The file moves to this pass; what stays behind is closed below.
            fd = std::exchange(prev->fd, -1);
            do { n = ::pread(fd, buf, sizeof buf, 0); } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // Ended since the last pass: a process now under the same pid opens its own.
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0) {
            std::snprintf(path, sizeof path, "%d/stat", pid);
            fd = ::openat(walk.fd(), path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;  // the process ended since the listing
            do { n = ::read(fd, buf, sizeof buf); } while (n < 0 && errno == EINTR);
            if (n <= 0 || kept >= limit) {
                ::close(fd);
                fd = -1;
            }
        }
        if (n <= 0) continue;
        const auto st = parseStat(QByteArrayView(buf, n));
        if (!st || st->pid != pid) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        if (fd >= 0) ++kept;

        const quint64 ticks = st->utime + st->stime;
        double cpu = 0.0;
        QString name;
        if (prev != m_prev.end() && prev->startTime == st->startTime) {
            cpu = cpuPercent(prev->ticks, ticks, seconds, m_ticksPerSecond);
            // The same process under the same stat name: the name found last time holds.
            if (prev->comm == st->comm) name = prev->name;
        }
        if (name.isNull()) name = programName(walk.fd(), pid, st->comm);
        cur.insert(pid, Seen{st->startTime, ticks, st->comm, name, fd});
        out.push_back(ProcInfo{pid, name, cpu, static_cast<double>(st->rssPages) * mib});
    }
    // The files of processes not listed this time.
    for (const Seen& s : std::as_const(m_prev))
        if (s.fd >= 0) ::close(s.fd);
    m_prev = std::move(cur);
    m_prevT = now;
    m_kept = kept;
    return out;
}
