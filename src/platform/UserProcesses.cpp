#include "platform/UserProcesses.h"

#include "platform/ProcessList.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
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

bool toI32(QByteArrayView v, qint32& out) {
    bool neg = !v.isEmpty() && v.front() == '-';
    quint64 n = 0;
    if (!toU64(neg ? v.sliced(1) : v, n) || n > 0x7fffffffULL) return false;
    out = neg ? -qint32(n) : qint32(n);
    return true;
}

const QLatin1String kDeleted(" (deleted)");
}  // namespace

std::optional<Stat> parseStat(QByteArrayView line) {
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 1 || close < open) return std::nullopt;
    Stat s;
    if (!toI32(line.first(open).trimmed(), s.pid)) return std::nullopt;
    s.comm = line.sliced(open + 1, close - open - 1).toByteArray();
    // Fields after the name, from "state" (field 3) on.
    QByteArrayView rest = line.sliced(close + 1);
    QByteArrayView f[20];
    int n = 0;
    qsizetype i = 0;
    while (n < 20 && i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
        qsizetype j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
        if (j > i) f[n++] = rest.sliced(i, j - i);
        i = j;
    }
    if (n < 20 || f[0].size() != 1) return std::nullopt;
    s.state = f[0].front();
    qint32 pgrp = 0;
    if (!toI32(f[1], s.ppid) || !toI32(f[2], pgrp) || !toI32(f[3], s.session) || !toU64(f[11], s.utime) ||
        !toU64(f[12], s.stime) || !toU64(f[19], s.startTime))
        return std::nullopt;
    return s;
}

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
                if (j > i && toU64(line.sliced(i, j - i), v)) out.append(v);
                else if (j > i) break;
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

long ticksPerSecond() {
    static const long t = [] {
        const long v = sysconf(_SC_CLK_TCK);
        return v > 0 ? v : 100L;
    }();
    return t;
}

namespace {
QString readLinkAt(int dirFd, const char* name) {
    char buf[4096];
    const ssize_t n = ::readlinkat(dirFd, name, buf, sizeof buf);
    if (n <= 0) return {};
    QString t = QString::fromUtf8(buf, n);
    if (t.endsWith(kDeleted)) t.chop(kDeleted.size());
    return t;
}
}  // namespace

QVector<Proc> read(const QString& procRoot, quint32 uid, long tps) {
    if (tps <= 0) tps = ticksPerSecond();
    QVector<Proc> out;
    const QByteArray root = QFile::encodeName(procRoot);
    const ProcessList::DirFd rootFd(root);
    if (!rootFd.isOpen()) return out;
    const auto pids = ProcessList::listPids(procRoot);
    out.reserve(pids.size() / 2);
    static thread_local QByteArray buf(16384, Qt::Uninitialized);
    for (qint32 pid : pids) {
        if (pid < 2) continue;
        char name[16];
        const int len = std::snprintf(name, sizeof name, "%d", pid);
        if (len <= 0) continue;
        const ProcessList::DirFd dir(root + '/' + QByteArray(name, len));
        if (!dir.isOpen()) continue;
        // status says whose the process is; other users' processes cost no more reads.
        qint64 n = ProcessList::readSmall("status", buf.data(), buf.size(), dir.fd());
        if (n <= 0) continue;
        const Status status = parseStatus(QByteArrayView(buf.constData(), n));
        if (!status.euid || *status.euid != uid) continue;
        n = ProcessList::readSmall("stat", buf.data(), buf.size(), dir.fd());
        if (n <= 0) continue;
        const auto stat = parseStat(QByteArrayView(buf.constData(), n));
        if (!stat) continue;
        Proc p;
        p.pid = pid;
        p.ppid = stat->ppid;
        p.session = stat->session;
        p.stopped = stat->state == 'T';
        p.cpuNs = (stat->utime + stat->stime) * (1'000'000'000ULL / quint64(tps));
        p.startTime = stat->startTime;
        p.footprintBytes = (status.rssAnonKB + status.vmSwapKB) * 1024;
        p.comm = QString::fromUtf8(stat->comm);
        p.path = readLinkAt(dir.fd(), "exe");
        n = ProcessList::readSmall("cmdline", buf.data(), buf.size(), dir.fd());
        if (n > 0) p.args = splitCmdline(QByteArrayView(buf.constData(), n));
        out.append(std::move(p));
    }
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
    const QByteArray dir = QFile::encodeName(procRoot + QLatin1Char('/') + QString::number(pid));
    const ProcessList::DirFd fd(dir);
    if (!fd.isOpen()) return {};
    return readLinkAt(fd.fd(), "exe");
}

QByteArray cgroupOf(const QString& procRoot, qint32 pid) { return readAll(procRoot, pid, "cgroup"); }

}  // namespace UserProcesses
