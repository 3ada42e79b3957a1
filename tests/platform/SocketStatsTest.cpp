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
    ASSERT_EQ(sockets.size(), 3);
    EXPECT_EQ(sockets[0].inode, 1u);
    EXPECT_EQ(sockets[0].names, QStringList{"curl"});
    EXPECT_EQ(sockets[0].received, 100);
    EXPECT_EQ(sockets[0].sent, 10);
    EXPECT_EQ(sockets[1].names, (QStringList{"sshd", "Web Content"}));
    EXPECT_EQ(sockets[2].inode, 5u);
    EXPECT_EQ(sockets[2].names, QStringList{"curl"});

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
