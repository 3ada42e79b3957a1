#pragma once
// Which processes hold each socket of a socket table (by inode), kept up to
// date between tables without walking every process's descriptors each time,
// the walk that makes a per-process socket listing cost more the more
// processes run.
//
// A process's descriptors are walked when it is first seen, and again when
// its start time changes (its pid was reused). When one of the table's
// sockets has no known owner, the processes that held one of the table's
// sockets before are walked again (they are the ones that open more
// connections); a socket still unknown after that is left for the next
// table, and only when that table still has it are every socket holder and
// then every process of its user walked. So a connection that opens and
// closes between two tables, the way a test suite's do by the hundred a
// second, costs a walk of the few connection holders and never one of every
// process. A socket no walk finds (another user's while not root, or one
// whose last descriptor closed) is not looked for again while it stays in
// the table. Between walks a process's sockets are taken to be those it held
// at its last walk: a socket handed to another process keeps its first owner
// until the table drops it.
//
// Not thread-safe: one owner calls it, from one thread at a time.

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <utility>

namespace ProcessList {
class ProcWalk;
}

class SocketOwners {
public:
    // `uid`: the user whose processes can be walked (0: every user's).
    SocketOwners(QString procRoot, quint32 uid);

    struct Socket {
        quint64 inode = 0;
        quint32 uid = 0;  // its owner, as the table says
    };
    // The pids holding each socket of `table`, for those it finds. Read the
    // table before calling: a process that made a socket of the table then
    // exists in the /proc listing this call makes.
    QHash<quint64, QVector<qint32>> update(const QVector<Socket>& table);

    // The program name of a pid the last update answered (the process list's
    // rule, so cut names are completed); empty for any other.
    QString name(qint32 pid) const { return m_procs.value(pid).name; }

    // How many processes' descriptors the last update walked.
    int walked() const { return m_walked; }

private:
    struct Proc {
        quint64 start = 0;
        QVector<quint64> sockets;
        QString name;             // read when the walk finds sockets
        bool connection = false;  // held one of a table's sockets
    };
    void walk(const ProcessList::ProcWalk& w, qint32 pid, Proc* p);
    QHash<quint64, QVector<qint32>> owners(const QSet<quint64>& inodes) const;

    QString m_root;
    quint32 m_uid;
    QHash<qint32, Proc> m_procs;
    QSet<quint64> m_unresolved;
    QSet<quint64> m_pending;  // unknown in the last table, after its holders' walk
    int m_walked = 0;
};
