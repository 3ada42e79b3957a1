#pragma once
// Per-process TCP byte counts from the socket statistics tool (`ss -tinpH`):
// one line per socket naming its owners as users:(("name",pid=N,fd=M),...),
// followed by an indented line of TCP details holding bytes_received and
// bytes_sent. Only the user's own processes are named unless run as root.

#include <QHash>
#include <QString>
#include <utility>

namespace SocketStats {

// The tool's arguments: TCP sockets, with details and owners, without header.
QStringList arguments();

// The tool's path: /usr/bin/ss or /bin/ss, whichever is executable; empty
// when neither is.
QString toolPath();

// Process name -> (bytes received, bytes sent) summed over the open sockets
// of processes of that name. A socket shared by processes of several names
// counts once for each name; one shared by processes of one name, once.
// Sockets without owners (another user's, or closing) and socket lines that
// are malformed are passed over; a missing counter counts 0.
QHash<QString, std::pair<double, double>> parse(const QString& text);

}  // namespace SocketStats
