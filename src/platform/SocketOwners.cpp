#include "platform/SocketOwners.h"

#include "platform/ProcessList.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// The inode of a descriptor link "socket:[12345]"; 0 for any other link.
quint64 socketInode(QByteArrayView target) {
    static constexpr QByteArrayView head("socket:[");
    if (!target.startsWith(head) || !target.endsWith(']')) return 0;
    quint64 inode = 0;
    const char* b = target.data() + head.size();
    const char* e = target.data() + target.size() - 1;
    const auto [p, ec] = std::from_chars(b, e, inode);
    return ec == std::errc() && p == e ? inode : 0;
}

// The start time and name from PID/stat; none when the process is gone.
std::optional<ProcessList::Stat> stat(const ProcessList::ProcWalk& w, qint32 pid) {
    char buf[1024];
    const qint64 n = w.read(pid, "stat", buf, sizeof buf);
    return n > 0 ? ProcessList::parseStat(QByteArrayView(buf, n)) : std::nullopt;
}

}  // namespace

SocketOwners::SocketOwners(QString procRoot, quint32 uid) : m_root(std::move(procRoot)), m_uid(uid) {}

void SocketOwners::walk(const ProcessList::ProcWalk& w, qint32 pid, Proc* p) {
    ++m_walked;
    p->sockets.clear();
    p->name.clear();
    w.forEachFd(pid, [&](const char*, QByteArrayView target) {
        if (const quint64 inode = socketInode(target)) p->sockets.push_back(inode);
    });
    if (p->sockets.isEmpty()) return;
    // Only holders are named, and watched for a reused pid by their start time.
    const auto st = stat(w, pid);
    if (!st) {
        p->sockets.clear();
        return;
    }
    p->start = st->startTime;
    p->name = ProcessList::programName(w.fd(), pid, st->comm);
}

QHash<quint64, QVector<qint32>> SocketOwners::owners(const QSet<quint64>& inodes) const {
    QHash<quint64, QVector<qint32>> out;
    for (auto it = m_procs.cbegin(); it != m_procs.cend(); ++it)
        for (const quint64 inode : it->sockets)
            if (inodes.contains(inode)) {
                auto& pids = out[inode];
                if (!pids.contains(it.key())) pids.push_back(it.key());
            }
    return out;
}

QHash<quint64, QVector<qint32>> SocketOwners::update(const QVector<Socket>& table) {
    m_walked = 0;
    const ProcessList::ProcWalk w(m_root);
    const QVector<qint32>& pids = w.pids();
    QSet<qint32> walkedNow;

    // Ended processes go; new ones are walked; a holder whose start time
    // changed is another process under the same pid.
    for (auto it = m_procs.begin(); it != m_procs.end();) {
        if (std::binary_search(pids.cbegin(), pids.cend(), it.key()))
            ++it;
        else
            it = m_procs.erase(it);
    }
    for (const qint32 pid : pids) {
        auto it = m_procs.find(pid);
        if (it == m_procs.end()) {
            it = m_procs.insert(pid, {});
        } else {
            if (it->sockets.isEmpty()) continue;
            const auto st = stat(w, pid);
            if (st && st->startTime == it->start) continue;
            *it = {};
        }
        walk(w, pid, &*it);
        walkedNow.insert(pid);
    }

    QSet<quint64> inodes;
    QHash<quint64, quint32> users;
    for (const Socket& s : table) {
        inodes.insert(s.inode);
        users.insert(s.inode, s.uid);
    }
    m_unresolved.intersect(inodes);

    QHash<quint64, QVector<qint32>> out = owners(inodes);
    const auto unknown = [&] {
        QSet<quint64> left;
        for (const quint64 inode : inodes)
            if (!out.contains(inode) && !m_unresolved.contains(inode)) left.insert(inode);
        return left;
    };
    const auto walkWhere = [&](auto&& pick) {
        for (auto it = m_procs.begin(); it != m_procs.end(); ++it)
            if (!walkedNow.contains(it.key()) && pick(it.key(), *it)) {
                walk(w, it.key(), &*it);
                walkedNow.insert(it.key());
            }
        out = owners(inodes);
    };

    // A new connection is most often one more of a process that made others.
    QSet<quint64> left = unknown();
    if (!left.isEmpty()) {
        walkWhere([](qint32, const Proc& p) { return p.connection; });
        left = unknown();
    }
    // What is still unknown waits for the next table: most connections that
    // no connection holder made are gone by then, and so need no owner.
    QSet<quint64> chase = left;
    chase.intersect(m_pending);
    m_pending = left - chase;
    if (!chase.isEmpty()) {
        walkWhere([](qint32, const Proc& p) { return !p.sockets.isEmpty(); });
        chase.intersect(unknown());
        QSet<quint32> uids;
        for (const quint64 inode : std::as_const(chase)) uids.insert(users.value(inode));
        // Another user's descriptors are closed to us unless we are root.
        if (m_uid != 0) uids.intersect({m_uid});
        if (!uids.isEmpty())
            walkWhere([&](qint32 pid, const Proc&) {
                const auto owner = w.folderOwner(pid);
                return owner && uids.contains(*owner);
            });
        for (const quint64 inode : std::as_const(chase))
            if (!out.contains(inode)) m_unresolved.insert(inode);
    }
    for (auto it = out.cbegin(); it != out.cend(); ++it)
        for (const qint32 pid : *it) m_procs[pid].connection = true;
    return out;
}
