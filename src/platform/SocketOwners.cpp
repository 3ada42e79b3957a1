#include "platform/SocketOwners.h"

#include "platform/ProcessList.h"

#include <algorithm>
#include <charconv>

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
    const auto unknownUsers = [&] {
        QSet<quint32> uids;
        for (const quint64 inode : inodes)
            if (!out.contains(inode) && !m_unresolved.contains(inode)) uids.insert(users.value(inode));
        return uids;
    };
    QSet<quint32> uids = unknownUsers();
    if (!uids.isEmpty()) {
        for (auto it = m_procs.begin(); it != m_procs.end(); ++it)
            if (!it->sockets.isEmpty() && !walkedNow.contains(it.key())) {
                walk(w, it.key(), &*it);
                walkedNow.insert(it.key());
            }
        out = owners(inodes);
        uids = unknownUsers();
    }
    // Another user's descriptors are closed to us unless we are root.
    if (m_uid != 0) uids.intersect({m_uid});
    if (!uids.isEmpty()) {
        for (auto it = m_procs.begin(); it != m_procs.end(); ++it) {
            if (walkedNow.contains(it.key())) continue;
            const auto owner = w.folderOwner(it.key());
            if (owner && uids.contains(*owner)) walk(w, it.key(), &*it);
        }
        out = owners(inodes);
    }
    for (const quint64 inode : inodes)
        if (!out.contains(inode)) m_unresolved.insert(inode);
    return out;
}
