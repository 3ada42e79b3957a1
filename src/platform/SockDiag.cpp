#include "platform/SockDiag.h"

#include "platform/Log.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace SockDiag {

namespace {

// The kernel's TCP states (include/net/tcp_states.h, a fixed ABI that no
// header of the C library shares with linux/tcp.h).
enum TcpState { SynRecv = 3, TimeWait = 6, Close = 7, Listen = 10, Closing = 11 };

// The connected states, as a socket statistics tool lists them by default.
constexpr quint32 connectedStates() {
    quint32 all = (1u << (Closing + 1)) - 1;
    for (const int s : {Listen, Close, TimeWait, SynRecv}) all &= ~(1u << s);
    return all;
}

constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// A counter of tcp_info at `offset`, when the kernel's structure reaches that far.
quint64 infoCounter(QByteArrayView info, std::size_t offset) {
    quint64 v = 0;
    if (info.size() < qsizetype(offset + sizeof v)) return 0;
    std::memcpy(&v, info.data() + offset, sizeof v);
    return v;
}

// The peer is on this machine: a loopback address, or the socket's own one
// (the kernel routes a connection to one of its own addresses over loopback).
bool bothEndsHere(const inet_diag_msg& msg) {
    const auto* src = reinterpret_cast<const quint8*>(msg.id.idiag_src);
    const auto* dst = reinterpret_cast<const quint8*>(msg.id.idiag_dst);
    if (msg.idiag_family == AF_INET) {
        if (dst[0] == 127) return true;
        return std::memcmp(src, dst, 4) == 0 && (dst[0] | dst[1] | dst[2] | dst[3]) != 0;
    }
    if (msg.idiag_family != AF_INET6) return false;
    static constexpr quint8 loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr quint8 mapped4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(dst, loopback6, 16) == 0) return true;
    if (std::memcmp(dst, mapped4, 12) == 0 && dst[12] == 127) return true;
    static constexpr quint8 none[16] = {};
    return std::memcmp(src, dst, 16) == 0 && std::memcmp(dst, none, 16) != 0;
}

void parseSocket(QByteArrayView payload, Parsed* out) {
    inet_diag_msg msg{};
    if (payload.size() < qsizetype(sizeof msg)) return;
    std::memcpy(&msg, payload.data(), sizeof msg);
    if (msg.idiag_inode == 0) return;
    Entry e;
    e.inode = msg.idiag_inode;
    e.uid = msg.idiag_uid;
    e.local = bothEndsHere(msg);
    // Attributes follow the message, each padded to 4 bytes.
    std::size_t at = align4(sizeof msg);
    while (at + sizeof(nlattr) <= std::size_t(payload.size())) {
        nlattr attr{};
        std::memcpy(&attr, payload.data() + at, sizeof attr);
        if (attr.nla_len < sizeof attr || at + attr.nla_len > std::size_t(payload.size())) break;
        if ((attr.nla_type & NLA_TYPE_MASK) == INET_DIAG_INFO) {
            const QByteArrayView info = payload.sliced(at + sizeof attr, attr.nla_len - sizeof attr);
            e.received = infoCounter(info, offsetof(tcp_info, tcpi_bytes_received));
            // Bytes sent counts retransmissions too and came later (4.19);
            // older kernels give the bytes the peer acknowledged.
            const std::size_t sentAt = offsetof(tcp_info, tcpi_bytes_sent);
            e.sent = info.size() >= qsizetype(sentAt + sizeof(quint64))
                         ? infoCounter(info, sentAt)
                         : infoCounter(info, offsetof(tcp_info, tcpi_bytes_acked));
        }
        at += align4(attr.nla_len);
    }
    out->entries.push_back(e);
}

}  // namespace

QByteArray request(int family, quint32 sequence) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.header.nlmsg_seq = sequence;
    req.body.sdiag_family = quint8(family);
    req.body.sdiag_protocol = IPPROTO_TCP;
    req.body.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    req.body.idiag_states = connectedStates();
    return QByteArray(reinterpret_cast<const char*>(&req), sizeof req);
}

void parse(QByteArrayView bytes, Parsed* out) {
    std::size_t at = 0;
    const std::size_t size = bytes.size();
    while (at < size && !out->done) {
        nlmsghdr h{};
        if (size - at < sizeof h) {
            out->failed = out->done = true;
            return;
        }
        std::memcpy(&h, bytes.data() + at, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > size - at) {
            out->failed = out->done = true;
            return;
        }
        const QByteArrayView payload = bytes.sliced(at + align4(sizeof h), h.nlmsg_len - align4(sizeof h));
        if (h.nlmsg_type == NLMSG_DONE) {
            out->done = true;
        } else if (h.nlmsg_type == NLMSG_ERROR) {
            out->done = out->failed = true;
        } else if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            parseSocket(payload, out);
        }
        at += align4(h.nlmsg_len);
    }
}

QVector<Entry> read() {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        static std::once_flag told;
        std::call_once(told,
                       [] { qCWarning(lcPlatform) << "no sock_diag netlink socket: per-process network stays empty"; });
        return {};
    }
    Parsed all;
    QByteArray buf(64 * 1024, Qt::Uninitialized);
    quint32 sequence = 1;
    for (const int family : {AF_INET, AF_INET6}) {
        const QByteArray req = request(family, sequence++);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, req.constData(), req.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
            req.size())
            break;
        Parsed one;
        while (!one.done) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                one.failed = true;
                break;
            }
            parse(QByteArrayView(buf.constData(), n), &one);
        }
        all.entries += one.entries;
        if (one.failed) break;  // a broken dump leaves the socket in no state to ask again
    }
    ::close(fd);
    return all.entries;
}

}  // namespace SockDiag
