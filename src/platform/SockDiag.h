#pragma once
// The kernel's table of TCP sockets, asked for in process over a sock_diag
// netlink socket (NETLINK_SOCK_DIAG, one inet_diag dump per address family),
// with each socket's tcp_info: the bytes it received and sent since it
// opened. No child process and no walk of /proc: who owns a socket is
// SocketOwners' business (by the inode given here).
//
// Only sockets that carry or carried a connection are asked for: listening
// sockets move no bytes, and TIME-WAIT and half-open request sockets have no
// inode to follow.
//
// The parser is a pure function over the bytes the kernel sent, so tests feed
// captured answers. Reading blocks for the kernel's answer only (no peer):
// safe on any thread, though callers keep it off the main one.

#include <QByteArray>
#include <QByteArrayView>
#include <QVector>
#include <QtGlobal>

namespace SockDiag {

struct Entry {
    quint64 inode = 0;
    quint32 uid = 0;       // the socket's owner
    quint64 received = 0;  // tcpi_bytes_received; 0 without tcp_info
    quint64 sent = 0;      // tcpi_bytes_sent, or tcpi_bytes_acked from kernels that lack it
    // Both ends are on this machine: the peer is a loopback address (127/8,
    // ::1, or 127/8 mapped into IPv6) or the socket's own address. Such
    // traffic goes over the loopback interface, never a network.
    bool local = false;
};

// One dump request for TCP sockets of `family` (AF_INET or AF_INET6) with
// their tcp_info, as the bytes to send to the kernel.
QByteArray request(int family, quint32 sequence);

// What one or more netlink messages said. `done` once the dump's end (or an
// error) was seen; `failed` when that end was an error or the bytes broke off
// inside a message.
struct Parsed {
    QVector<Entry> entries;
    bool done = false;
    bool failed = false;
};

// Appends the sockets of the messages in `bytes` (one datagram as received)
// to `out`. Sockets without an inode are passed over; a tcp_info shorter than
// a counter leaves that counter 0. Never reads outside `bytes`.
void parse(QByteArrayView bytes, Parsed* out);

// Every TCP socket of IPv4 and IPv6 with its counters. Empty when the kernel
// does not answer (no sock_diag, or a sandbox that forbids netlink).
QVector<Entry> read();

}  // namespace SockDiag
