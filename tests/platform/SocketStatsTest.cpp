#include "FakeProc.h"

#include "metrics/MetricReader.h"
#include "platform/SocketStats.h"

#include <QCoreApplication>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace SocketStats;
using Sums = std::pair<double, double>;

TEST(SocketStats, TableJoinedWithItsHolders) {
    const QVector<SockDiag::Entry> table = {
        {1, 0, 100, 10},  // one holder
        {2, 0, 200, 20},  // two processes of one name and one of another
        {3, 0, 300, 30},  // no known holder
        {4, 0, 400, 40},  // a holder that could not be named
        {5, 0, 500, 50},  // a holder listed twice
    };
    const QHash<quint64, QVector<qint32>> holders = {{1, {10}}, {2, {22, 21, 30}}, {4, {40}}, {5, {10, 10}}};
    const QHash<qint32, QString> names = {{10, "curl"}, {21, "sshd"}, {22, "sshd"}, {30, "Web Content"}};
    const QVector<Socket> sockets = join(table, holders, [&](qint32 pid) { return names.value(pid); });
    // Every socket stays, with its counters: one without a named holder yet
    // is the baseline of its rate once its holder is found.
    ASSERT_EQ(sockets.size(), 5);
    const QStringList shown[] = {{"curl"}, {"sshd", "Web Content"}, {}, {}, {"curl"}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sockets[i].inode, quint64(i + 1));
        EXPECT_EQ(sockets[i].names, shown[i]);
        EXPECT_EQ(sockets[i].received, 100.0 * (i + 1));
        EXPECT_EQ(sockets[i].sent, 10.0 * (i + 1));
    }

    // A socket of several names counts for each; names sum their sockets.
    const QHash<QString, Sums> expected = {{"curl", {600, 60}}, {"sshd", {200, 20}}, {"Web Content", {200, 20}}};
    EXPECT_EQ(sumByName(sockets), expected);
    EXPECT_TRUE(sumByName({}).isEmpty());
}

// A connection over loopback is read with its counters and marked local; the
// rows of processes leave it out, as the interface totals leave out loopback.
TEST(SocketStats, LiveLoopbackConnectionIsReadButNotCountedAsNetworkTraffic) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    ASSERT_TRUE(server.waitForNewConnection(3000));
    QTcpSocket* peer = server.nextPendingConnection();
    ASSERT_NE(peer, nullptr);
    client.write(QByteArray(50000, 'x'));
    ASSERT_TRUE(client.waitForBytesWritten(3000));
    qint64 got = 0;
    while (got < 50000 && peer->waitForReadyRead(3000)) got += peer->readAll().size();
    ASSERT_EQ(got, 50000);

    const QString name = QCoreApplication::applicationFilePath().section('/', -1);

    // The same two sockets as records, each with its own inode, in a first
    // reading and in one that knows their holder from the first.
    Reader sockets(QStringLiteral("/proc"), ::geteuid());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        QSet<quint64> inodes;
        double received = 0, sent = 0;
        for (const Socket& s : sockets.read()) {
            if (!s.names.contains(name) || s.inode == 0 || s.received + s.sent < 50000) continue;
            inodes.insert(s.inode);
            received += s.received;
            sent += s.sent;
            EXPECT_TRUE(s.local) << s.inode;
        }
        EXPECT_GE(inodes.size(), 2);
        // Both ends belong to this process: each direction saw the 50 000 bytes.
        EXPECT_GE(received, 50000.0);
        EXPECT_GE(sent, 50000.0);
    }

    MetricReader reader;
    for (const Socket& s : reader.netSockets()) EXPECT_FALSE(s.local) << s.inode;
    const auto m = reader.netProcs();
    EXPECT_LT(m.value(name).first + m.value(name).second, 50000.0)
        << "the loopback connection's bytes are not this process's network traffic";
}

// A developer's local server and its test suite: every table has new
// loopback connections that closed before anyone could look for their
// holders. Left out, they cost no walk at all; read, each one costs a walk.
TEST(SocketStats, LoopbackChurnLeftOutCostsNoWalk) {
    const FakeProcDir proc;
    proc.putStat(ProcStat{.pid = 10, .comm = "firefox-esr", .startTime = 100});
    const QString fds = proc.path() + "/10/fd";
    QDir().mkpath(fds);
    ASSERT_TRUE(QFile::link(QStringLiteral("socket:[7]"), fds + "/3"));
    for (qint32 pid = 20; pid < 40; ++pid) proc.putStat(ProcStat{.pid = pid, .comm = "sleep", .startTime = 100});

    struct Case {
        Reader::Local local;
        int passesWithAWalk;
    };
    for (const Case& c : {Case{Reader::Local::Skip, 0}, Case{Reader::Local::Read, 5}}) {
        SCOPED_TRACE(c.local == Reader::Local::Skip ? "skip" : "read");
        quint64 next = 1000;
        // The browser's connection to the network, and two ends of a new local one.
        const auto table = [&] {
            next += 2;
            return QVector<SockDiag::Entry>{
                {7, ::geteuid(), 700, 70, false}, {next, ::geteuid(), 1, 1, true}, {next + 1, ::geteuid(), 1, 1, true}};
        };
        Reader reader(proc.path(), ::geteuid(), c.local, table);
        reader.read();
        EXPECT_EQ(reader.owners().walked(), 21);
        int walks = 0;
        for (int pass = 0; pass < 5; ++pass) {
            const QVector<Socket> sockets = reader.read();
            walks += reader.owners().walked() > 0;
            ASSERT_FALSE(sockets.isEmpty());
            EXPECT_EQ(sockets[0].names, QStringList{"firefox-esr"});
            EXPECT_EQ(sockets.size(), c.local == Reader::Local::Skip ? 1 : 3);
        }
        EXPECT_EQ(walks, c.passesWithAWalk);
    }
}
