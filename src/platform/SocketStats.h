#pragma once
// Per-socket TCP byte counts with the names of the processes holding each
// socket: the kernel's socket table (SockDiag) joined with its holders
// (SocketOwners), all in process. Only the user's own processes are named
// unless run as root.
//
// The counters are the socket's own, from the moment it opened: a rate needs
// the same socket (by inode) in two readings, and a socket that opened since
// the last reading has carried all of its bytes in between. Summing per name
// at one moment cannot tell a closed socket from traffic that stopped.

#include "platform/SockDiag.h"
#include "platform/SocketOwners.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>
#include <functional>
#include <utility>

namespace SocketStats {

struct Socket {
    quint64 inode = 0;
    QStringList names;    // distinct holder process names, in pid order
    double received = 0;  // bytes received since the socket opened
    double sent = 0;      // bytes sent since the socket opened
    bool local = false;   // both ends on this machine (SockDiag::Entry::local)
};

// The table's sockets in the table's order, each with the names of its
// holders: none while no holder is known or named, so that a reader of
// rates still has the socket's counters as a baseline for when its holder
// is found. `nameOf` names a pid (the process list's rule).
QVector<Socket> join(const QVector<SockDiag::Entry>& table, const QHash<quint64, QVector<qint32>>& holders,
                     const std::function<QString(qint32)>& nameOf);

// Process name -> (bytes received, bytes sent) summed over the sockets of
// processes of that name. A socket shared by processes of several names
// counts once for each name; one shared by processes of one name, once.
QHash<QString, std::pair<double, double>> sumByName(const QVector<Socket>& sockets);

// Reads the live table over and over, keeping what it learnt of the holders
// between readings (see SocketOwners). With `Local::Skip` connections between
// two ends on this machine are left out before their holders are looked for:
// a developer's local servers open and close them by the hundred a second.
// Blocks for the kernel only; not thread-safe: one owner calls it, from one
// thread at a time.
class Reader {
public:
    enum class Local { Read, Skip };
    // `table` reads the kernel's table (tests give their own).
    using Table = std::function<QVector<SockDiag::Entry>()>;
    Reader(const QString& procRoot, quint32 uid, Local local = Local::Read, Table table = SockDiag::read);
    QVector<Socket> read();
    const SocketOwners& owners() const { return m_owners; }

private:
    SocketOwners m_owners;
    Local m_local;
    Table m_table;
};

}  // namespace SocketStats
