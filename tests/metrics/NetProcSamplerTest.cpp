#include "TestUtil.h"

#include "metrics/NetProcSampler.h"
#include "platform/SocketStats.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using SocketStats::Socket;

namespace {

Socket sock(quint64 inode, QStringList names, double received, double sent) {
    return Socket{inode, std::move(names), received, sent};
}

struct Rate {
    QString name;
    double a, b;
};

void expectRows(const QVector<IOProc>& rows, const std::vector<Rate>& expected, const char* what) {
    ASSERT_EQ(rows.size(), qsizetype(expected.size())) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name) << what << " row " << i;
        EXPECT_DOUBLE_EQ(rows[i].a, expected[i].a) << what << " row " << i;
        EXPECT_DOUBLE_EQ(rows[i].b, expected[i].b) << what << " row " << i;
        EXPECT_EQ(rows[i].id, static_cast<qint32>(qHash(expected[i].name) & 0xffffffffu)) << what;
    }
}

// Ten names, one socket each, received bytes only, all opened after the baseline.
QVector<Socket> tenNames() {
    const double received[] = {5, 9, 5, 1, 7, 3, 9, 2, 8, 6};
    QVector<Socket> out;
    for (int i = 0; i < 10; ++i) out << sock(100 + i, {QStringLiteral("n%1").arg(i)}, received[i], 0);
    return out;
}

}  // namespace

TEST(NetProcSampler, RatesPerSocketSummedPerName) {
    struct Case {
        const char* what;
        QVector<Socket> before, after;
        double seconds;
        std::vector<Rate> expected;
    };
    const Case cases[] = {
        {"a socket's advance over the interval",
         {sock(1, {"A"}, 100, 50)},
         {sock(1, {"A"}, 300, 150)},
         2,
         {{"A", 100, 50}}},
        {"a closed socket takes nothing from its process's other sockets",
         {sock(1, {"A"}, 100, 100), sock(2, {"A"}, 5000, 5000)},
         {sock(1, {"A"}, 300, 100)},
         1,
         {{"A", 200, 0}}},
        {"a socket opened in between carried all of its bytes",
         {sock(1, {"A"}, 10, 10)},
         {sock(1, {"A"}, 10, 10), sock(2, {"A"}, 1000, 24)},
         1,
         {{"A", 1000, 24}}},
        {"a counter that went down counts nothing for that socket",
         {sock(1, {"A"}, 1000, 1000), sock(2, {"B"}, 0, 0)},
         {sock(1, {"A"}, 10, 2000), sock(2, {"B"}, 4, 0)},
         1,
         {{"B", 4, 0}}},
        {"a socket owned by several names counts for each",
         {},
         {sock(1, {"A", "B"}, 100, 0), sock(2, {"B"}, 0, 50)},
         1,
         {{"B", 100, 50}, {"A", 100, 0}}},
        {"no traffic, no row", {sock(1, {"A"}, 5, 5)}, {sock(1, {"A"}, 5, 5)}, 1, {}},
        {"an interval under 0.1 s counts as 0.1 s",
         {sock(1, {"A"}, 0, 0)},
         {sock(1, {"A"}, 10, 0)},
         0.01,
         {{"A", 100, 0}}},
        {"a clock set back counts as 0.1 s", {sock(1, {"A"}, 0, 0)}, {sock(1, {"A"}, 10, 0)}, -5, {{"A", 100, 0}}},
        {"sockets without an inode cannot be followed", {sock(0, {"A"}, 0, 0)}, {sock(0, {"A"}, 100, 100)}, 1, {}},
        {"largest total first, ties in table order, at most 8",
         {},
         tenNames(),
         1,
         {{"n1", 9, 0},
          {"n6", 9, 0},
          {"n8", 8, 0},
          {"n4", 7, 0},
          {"n9", 6, 0},
          {"n0", 5, 0},
          {"n2", 5, 0},
          {"n5", 3, 0}}},
    };
    for (const Case& c : cases) {
        NetProcSampler sampler;
        EXPECT_FALSE(sampler.sample(c.before, 100).has_value()) << c.what;
        const auto rows = sampler.sample(c.after, 100 + c.seconds);
        ASSERT_TRUE(rows.has_value()) << c.what;
        expectRows(*rows, c.expected, c.what);
    }
}

TEST(NetProcSampler, BaselinesFollowTheLatestTableAndReset) {
    NetProcSampler sampler;
    EXPECT_FALSE(sampler.sample({sock(1, {"A"}, 1000, 0)}, 0).has_value());
    // Went down: nothing this time, and the low reading is the new baseline.
    EXPECT_TRUE(sampler.sample({sock(1, {"A"}, 10, 0)}, 1)->isEmpty());
    expectRows(*sampler.sample({sock(1, {"A"}, 60, 0)}, 2), {{"A", 50, 0}}, "after a counter went down");
    // A socket that was gone for one table comes back as new: all of its bytes.
    EXPECT_TRUE(sampler.sample({}, 3)->isEmpty());
    expectRows(*sampler.sample({sock(1, {"A"}, 80, 0)}, 4), {{"A", 80, 0}}, "socket back after a gap");

    sampler.reset();
    EXPECT_FALSE(sampler.sample({sock(1, {"A"}, 500, 0)}, 5).has_value());
    expectRows(*sampler.sample({sock(1, {"A"}, 700, 0)}, 6), {{"A", 200, 0}}, "after reset");
}

TEST(NetProcSampler, TablesAroundShortConnections) {
    // One python3 process: a long-lived idle connection (both ends) and a
    // 1 MiB fetch held open in the first table; between the tables that one
    // closed, two more fetches opened and closed, and a third is held open.
    const QVector<Socket> before = {sock(95474, {"python3"}, 1, 4096), sock(97302, {"python3"}, 4096, 1),
                                    sock(97304, {"python3"}, 1048576, 1), sock(97303, {"python3"}, 1, 1048576)};
    const QVector<Socket> after = {sock(95474, {"python3"}, 1, 4096), sock(97302, {"python3"}, 4096, 1),
                                   sock(93343, {"python3"}, 1048576, 1), sock(95478, {"python3"}, 1, 1048576)};
    // Sums per name cannot see it: a closed fetch and a new one cancel out.
    EXPECT_EQ(SocketStats::sumByName(before).value("python3"), SocketStats::sumByName(after).value("python3"));

    NetProcSampler sampler;
    EXPECT_FALSE(sampler.sample(before, 10).has_value());
    const auto rows = sampler.sample(after, 12);
    ASSERT_TRUE(rows.has_value());
    // The fetch still open: 1 byte of request and 1 MiB of answer at each end.
    expectRows(*rows, {{"python3", 1048577 / 2.0, 1048577 / 2.0}}, "tables");
}

namespace {

// A loopback server on its own threads: "F" is answered with 1 MiB, "H" with
// nothing; either way the connection is held until the client closes it.
class FetchServer {
public:
    static constexpr int answerBytes = 1 << 20;

    FetchServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~FetchServer() {
        if (m_listen >= 0) {
            ::shutdown(m_listen, SHUT_RDWR);  // wakes accept()
            if (m_acceptor.joinable()) m_acceptor.join();
            ::close(m_listen);
        }
        std::lock_guard lock(m_mutex);
        for (std::thread& t : m_handlers) t.join();
    }
    quint16 port() const { return m_port; }

    // A connected client socket that sent `command`; -1 on failure.
    int connectAndSend(char command) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::send(fd, &command, 1, 0) != 1) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    }
    // A new connection that fetched the whole answer, left open; -1 on failure.
    int fetch() const {
        const int fd = connectAndSend('F');
        if (fd < 0) return -1;
        std::vector<char> buf(65536);
        int got = 0;
        while (got < answerBytes) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += int(n);
        }
        if (got == answerBytes) return fd;
        ::close(fd);
        return -1;
    }

private:
    void acceptLoop() {
        while (true) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::lock_guard lock(m_mutex);
            m_handlers.emplace_back([c] { serve(c); });
        }
    }
    static void serve(int fd) {
        char command = 0;
        if (::recv(fd, &command, 1, 0) == 1 && command == 'F') {
            const std::vector<char> answer(answerBytes, 'y');
            size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
        }
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {}
        ::close(fd);
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_handlers;
};

}  // namespace

TEST(NetProcSampler, ProcessWithShortConnectionsShowsBesideALongLivedOne) {
    FetchServer server;
    ASSERT_NE(server.port(), 0);
    const QString name = QCoreApplication::applicationFilePath().section('/', -1).left(15);
    // The machine is shared: other programs' traffic could push this process
    // out of the eight busiest, so only its own name's sockets are sampled.
    SocketStats::Reader reader(QStringLiteral("/proc"), ::geteuid());
    const auto ownSockets = [&] {
        QVector<Socket> own;
        for (const Socket& s : reader.read())
            if (s.names.contains(name)) own << s;
        return own;
    };

    const int idle = server.connectAndSend('H');
    ASSERT_GE(idle, 0);
    int held = server.fetch();
    ASSERT_GE(held, 0);
    NetProcSampler sampler;
    ASSERT_FALSE(sampler.sample(ownSockets(), 0).has_value());

    ::close(held);
    for (int i = 0; i < 3; ++i) {
        const int fd = server.fetch();
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    held = server.fetch();
    ASSERT_GE(held, 0);
    const auto rows = sampler.sample(ownSockets(), 1);
    ::close(held);
    ::close(idle);

    ASSERT_TRUE(rows.has_value());
    const auto it = std::find_if(rows->begin(), rows->end(), [&](const IOProc& r) { return r.name == name; });
    ASSERT_NE(it, rows->end()) << name.toStdString();
    // Both ends are this process's: the held fetch's answer was received and sent.
    EXPECT_GE(it->a, double(FetchServer::answerBytes));
    EXPECT_GE(it->b, double(FetchServer::answerBytes));
}
