#include "TestUtil.h"

#include "platform/SockDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>

using namespace SockDiag;

namespace {

// A kernel's answer to a dump of established IPv4 sockets on one port: the
// server end of a loopback pair that had received 3000 bytes and sent 700,
// then the end of the dump. The socket's message ends with its tcp_info
// attribute (280 bytes from that kernel).
QByteArray captured() { return readFixture("sockdiag/tcp4-one-socket.bin"); }

constexpr int socketMessageLength = 0x198;
constexpr int infoAttributeAt = 0x7c;        // from the start of the datagram
constexpr int infoAt = infoAttributeAt + 4;  // the tcp_info itself

void put16(QByteArray& b, int at, quint16 v) { std::memcpy(b.data() + at, &v, sizeof v); }
void put32(QByteArray& b, int at, quint32 v) { std::memcpy(b.data() + at, &v, sizeof v); }
void put64(QByteArray& b, int at, quint64 v) { std::memcpy(b.data() + at, &v, sizeof v); }

// The capture with its tcp_info cut to `infoLength` bytes, as an older kernel sends it.
QByteArray withShortInfo(int infoLength) {
    QByteArray b = captured();
    const QByteArray done = b.mid(socketMessageLength);
    b.truncate(infoAt + infoLength);
    put16(b, infoAttributeAt, quint16(4 + infoLength));
    put32(b, 0, quint32(b.size()));
    while (b.size() % 4) b.append('\0');
    return b + done;
}

Parsed parsed(const QByteArray& bytes) {
    Parsed p;
    parse(bytes, &p);
    return p;
}

}  // namespace

TEST(SockDiag, CapturedAnswerGivesTheSocketWithItsCounters) {
    const Parsed p = parsed(captured());
    EXPECT_TRUE(p.done);
    EXPECT_FALSE(p.failed);
    ASSERT_EQ(p.entries.size(), 1);
    EXPECT_EQ(p.entries[0].inode, 0x41776u);
    EXPECT_EQ(p.entries[0].uid, 0u);
    EXPECT_EQ(p.entries[0].received, 3000u);
    EXPECT_EQ(p.entries[0].sent, 700u);
}

TEST(SockDiag, AnswersCutShortOrChangedByTheKernel) {
    QByteArray olderKernel = withShortInfo(offsetof(tcp_info, tcpi_bytes_sent));
    put64(olderKernel, infoAt + offsetof(tcp_info, tcpi_bytes_acked), 650);
    QByteArray noInode = captured();
    put32(noInode, 16 + offsetof(inet_diag_msg, idiag_inode), 0);
    QByteArray error = captured();
    put16(error, 4, NLMSG_ERROR);
    QByteArray overlongAttribute = captured();
    put16(overlongAttribute, infoAttributeAt, 0x200);
    QByteArray overlongMessage = captured();
    put32(overlongMessage, 0, 0x1000);
    QByteArray otherMessage = captured();
    put16(otherMessage, 4, 99);

    struct Case {
        const char* what;
        QByteArray bytes;
        bool done, failed;
        int entries;
        quint64 received, sent;
    };
    const Case cases[] = {
        {"tcp_info without bytes_sent: the acknowledged bytes", olderKernel, true, false, 1, 3000, 650},
        {"tcp_info without any byte counter", withShortInfo(offsetof(tcp_info, tcpi_bytes_acked)), true, false, 1, 0,
         0},
        {"no tcp_info at all", withShortInfo(0), true, false, 1, 0, 0},
        {"socket without an inode", noInode, true, false, 0, 0, 0},
        {"the kernel refused", error, true, true, 0, 0, 0},
        {"attribute longer than its message", overlongAttribute, true, false, 1, 0, 0},
        {"message longer than the datagram", overlongMessage, true, true, 0, 0, 0},
        {"datagram cut inside a header", captured().left(10), true, true, 0, 0, 0},
        {"socket message alone: the dump goes on", captured().left(socketMessageLength), false, false, 1, 3000, 700},
        {"a message of another type is passed over", otherMessage, true, false, 0, 0, 0},
        {"nothing", QByteArray(), false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parsed(c.bytes);
        EXPECT_EQ(p.done, c.done);
        EXPECT_EQ(p.failed, c.failed);
        ASSERT_EQ(p.entries.size(), c.entries);
        if (c.entries) {
            EXPECT_EQ(p.entries[0].received, c.received);
            EXPECT_EQ(p.entries[0].sent, c.sent);
        }
    }
}

// Whether both ends are on this machine, from the addresses in the message:
// such a socket's bytes go over loopback, never over a network interface.
// The addresses other than loopback are documentation ones, written into the
// captured bytes only.
TEST(SockDiag, SocketsWithBothEndsOnThisMachineAreMarkedLocal) {
    constexpr int msgAt = 16;  // the netlink header comes first
    constexpr int familyAt = msgAt + offsetof(inet_diag_msg, idiag_family);
    constexpr int srcAt = msgAt + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_src);
    constexpr int dstAt = msgAt + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_dst);
    auto with = [](int family, QByteArray src, QByteArray dst) {
        QByteArray b = captured();
        b[familyAt] = char(family);
        src.append(QByteArray(16 - src.size(), '\0'));
        dst.append(QByteArray(16 - dst.size(), '\0'));
        std::memcpy(b.data() + srcAt, src.constData(), 16);
        std::memcpy(b.data() + dstAt, dst.constData(), 16);
        return b;
    };
    const QByteArray v4a("\xc0\x00\x02\x05", 4), v4b("\xc0\x00\x02\x07", 4), v4loop("\x7f\x00\x00\x01", 4),
        v4loopOther("\x7f\x35\x00\x01", 4);
    const QByteArray v6loop = QByteArray(15, '\0') + '\x01';
    const QByteArray v6mapped = QByteArray(10, '\0') + QByteArray("\xff\xff\x7f\x00\x00\x01", 6);
    const QByteArray v6mappedOut = QByteArray(10, '\0') + QByteArray("\xff\xff\xc0\x00\x02\x07", 6);
    const QByteArray v6a = QByteArray("\x20\x01\x0d\xb8", 4) + QByteArray(11, '\0') + '\x05';
    const QByteArray v6b = QByteArray("\x20\x01\x0d\xb8", 4) + QByteArray(11, '\0') + '\x07';
    const struct {
        const char* what;
        QByteArray bytes;
        bool local;
    } cases[] = {
        {"the captured loopback pair", captured(), true},
        {"IPv4 to a peer elsewhere", with(AF_INET, v4a, v4b), false},
        {"IPv4 to 127.0.0.1", with(AF_INET, v4a, v4loop), true},
        {"IPv4 to another loopback address", with(AF_INET, v4loopOther, v4loopOther), true},
        {"IPv4 to its own address", with(AF_INET, v4a, v4a), true},
        {"IPv4 not yet connected", with(AF_INET, QByteArray(), QByteArray()), false},
        {"IPv6 to ::1", with(AF_INET6, v6loop, v6loop), true},
        {"IPv6 to 127.0.0.1 mapped", with(AF_INET6, v6mapped, v6mapped), true},
        {"IPv6 to a mapped IPv4 peer elsewhere", with(AF_INET6, v6a, v6mappedOut), false},
        {"IPv6 to a peer elsewhere", with(AF_INET6, v6a, v6b), false},
        {"IPv6 to its own address", with(AF_INET6, v6a, v6a), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parsed(c.bytes);
        ASSERT_EQ(p.entries.size(), 1);
        EXPECT_EQ(p.entries[0].local, c.local);
        EXPECT_EQ(p.entries[0].received, 3000u) << "the counters are read alike";
    }
}

TEST(SockDiag, DumpsAreAppendedAcrossDatagrams) {
    Parsed p;
    parse(captured().left(socketMessageLength), &p);
    parse(captured(), &p);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(p.entries.size(), 2);
}

TEST(SockDiag, RequestAsksForConnectedTcpSocketsWithTheirInfo) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family);
        const QByteArray b = request(family, 7);
        ASSERT_EQ(b.size(), int(sizeof(nlmsghdr) + sizeof(inet_diag_req_v2)));
        nlmsghdr h{};
        inet_diag_req_v2 r{};
        std::memcpy(&h, b.constData(), sizeof h);
        std::memcpy(&r, b.constData() + sizeof h, sizeof r);
        EXPECT_EQ(h.nlmsg_len, quint32(b.size()));
        EXPECT_EQ(h.nlmsg_type, SOCK_DIAG_BY_FAMILY);
        EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
        EXPECT_EQ(h.nlmsg_seq, 7u);
        EXPECT_EQ(r.sdiag_family, family);
        EXPECT_EQ(r.sdiag_protocol, IPPROTO_TCP);
        EXPECT_EQ(r.idiag_ext, 1 << (INET_DIAG_INFO - 1));
        // Established (1) and closing-down states carry bytes; listening (10)
        // sockets carry none and TIME-WAIT (6) ones have no inode.
        for (const int state : {1, 2, 4, 5, 8, 9, 11}) EXPECT_TRUE(r.idiag_states & (1u << state)) << state;
        for (const int state : {3, 6, 7, 10}) EXPECT_FALSE(r.idiag_states & (1u << state)) << state;
    }
}
