#pragma once
// Per-socket TCP byte counts from the socket statistics tool (`ss -tinpeH`):
// one line per socket naming its owners as users:(("name",pid=N,fd=M),...)
// and its inode as ino:N, followed by an indented line of TCP details holding
// bytes_received and bytes_sent. Only the user's own processes are named
// unless run as root.
//
// The counters are the socket's own, from the moment it opened: a rate needs
// the same socket (by inode) in two readings, and a socket that opened since
// the last reading has carried all of its bytes in between. Summing per name
// at one moment cannot tell a closed socket from traffic that stopped.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>
#include <functional>
#include <utility>

namespace SocketStats {

struct Socket {
    quint64 inode = 0;     // 0 when the tool printed none
    QStringList names;     // distinct owner process names, in the tool's order
    double received = 0;   // bytes_received; 0 when the field is missing
    double sent = 0;       // bytes_sent; 0 when the field is missing
};

// The tool's arguments: TCP sockets, with details, owners and inodes, no header.
QStringList arguments();

// The tool's path: /usr/bin/ss or /bin/ss, whichever is executable; empty
// when neither is.
QString toolPath();

// A process's name to use instead of the one the tool printed (which is the
// kernel's, cut to 15 bytes), given that name and the process id.
using Rename = std::function<QString(const QString& printed, qint32 pid)>;

// Every socket with a well-formed owner list, in the tool's order. Sockets
// without owners (another user's, or closing) and malformed socket lines are
// passed over. Owner names go through `rename` when one is given.
QVector<Socket> parseSockets(const QString& text, const Rename& rename = {});

// Process name -> (bytes received, bytes sent) summed over the open sockets
// of processes of that name. A socket shared by processes of several names
// counts once for each name; one shared by processes of one name, once.
QHash<QString, std::pair<double, double>> parse(const QString& text);

// Runs the tool (10 s limit) and parses its output; empty when the tool is
// missing or prints nothing usable. Blocks: call it off the main thread.
QVector<Socket> read(const Rename& rename = {});

}  // namespace SocketStats
