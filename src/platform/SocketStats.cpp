#include "platform/SocketStats.h"

#include <algorithm>

namespace SocketStats {

QVector<Socket> join(const QVector<SockDiag::Entry>& table, const QHash<quint64, QVector<qint32>>& holders,
                     const std::function<QString(qint32)>& nameOf) {
    QVector<Socket> out;
    out.reserve(table.size());
    for (const SockDiag::Entry& e : table) {
        Socket s;
        s.inode = e.inode;
        const auto it = holders.constFind(e.inode);
        if (it != holders.cend()) {
            QVector<qint32> pids = *it;
            std::sort(pids.begin(), pids.end());
            for (const qint32 pid : pids) {
                const QString name = nameOf(pid);
                if (!name.isEmpty() && !s.names.contains(name)) s.names << name;
            }
        }
        s.received = double(e.received);
        s.sent = double(e.sent);
        s.local = e.local;
        out.push_back(std::move(s));
    }
    return out;
}

QHash<QString, std::pair<double, double>> sumByName(const QVector<Socket>& sockets) {
    QHash<QString, std::pair<double, double>> out;
    for (const Socket& s : sockets) {
        for (const QString& name : s.names) {
            auto& sums = out[name];
            sums.first += s.received;
            sums.second += s.sent;
        }
    }
    return out;
}

Reader::Reader(const QString& procRoot, quint32 uid, Local local, Table table)
    : m_owners(procRoot, uid), m_local(local), m_table(std::move(table)) {}

QVector<Socket> Reader::read() {
    // The table first: every process that made one of its sockets is then
    // in the process listing that the owners take next.
    QVector<SockDiag::Entry> table = m_table();
    if (m_local == Local::Skip) table.removeIf([](const SockDiag::Entry& e) { return e.local; });
    QVector<SocketOwners::Socket> keys;
    keys.reserve(table.size());
    for (const SockDiag::Entry& e : table) keys.push_back({e.inode, e.uid});
    const auto holders = m_owners.update(keys);
    return join(table, holders, [this](qint32 pid) { return m_owners.name(pid); });
}

}  // namespace SocketStats
