#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/SocketStats.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace SocketStats;
using Sums = std::pair<double, double>;

TEST(SocketStats, CapturedOutputSumsOneProcessSockets) {
    // Four loopback sockets of one python3 process, details on indented lines.
    const auto m = parse(QString::fromUtf8(readFixture("netprocs/ss-tinpH-captured.txt")));
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m.value("python3"), Sums(70000 + 1000 + 23333 + 3000, 23333 + 3000 + 70000 + 1000));
}

TEST(SocketStats, SeveralProcessesAndAwkwardLines) {
    const auto m = parse(QString::fromUtf8(readFixture("netprocs/ss-tinpH-several.txt")));
    const QHash<QString, Sums> expected = {
        {"sshd", {8100, 52000}},           // shared by two sshd processes: once
        {"vorla", {512, 4096}},
        {"Web Content", {4096 + 200, 512 + 100}},   // blanks kept, sockets of the name summed
        {"nginx", {300, 700}},
        {"log, \"tee\"", {300, 700}},      // a second name on the same socket
        {"curl", {0, 0}},                  // no details line
        {"oldkernel", {66, 0}},            // no bytes_sent field; "notbytes_sent" is not it
    };
    EXPECT_EQ(m, expected);   // the owner-less and the broken users:( sockets are left out
}

TEST(SocketStats, EmptyAndGarbageText) {
    EXPECT_TRUE(parse(QString()).isEmpty());
    EXPECT_TRUE(parse("\n\n").isEmpty());
    EXPECT_TRUE(parse("Cannot open netlink socket: Protocol not supported\n").isEmpty());
    EXPECT_TRUE(parse("\t bytes_sent:5 bytes_received:6\n").isEmpty());   // details without a socket
    EXPECT_TRUE(parse("ESTAB 0 0 a b users:((\"x\",pid=1,fd=2)\n").isEmpty());   // list never closes
    EXPECT_TRUE(parse("ESTAB 0 0 a b users:((\"x\",pid=,fd=2))\n").isEmpty());   // no pid
}

TEST(SocketStats, ArgumentsAndTool) {
    EXPECT_EQ(arguments(), QStringList{"-tinpH"});
    const QString tool = toolPath();
    EXPECT_TRUE(tool.isEmpty() || tool == "/usr/bin/ss" || tool == "/bin/ss");
}

TEST(SocketStats, LiveLoopbackConnectionIsCountedForThisProcess) {
    if (toolPath().isEmpty()) GTEST_SKIP() << "no ss on this machine";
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

    MetricReader reader;
    const auto m = reader.netProcs();
    const QString name = QCoreApplication::applicationFilePath().section('/', -1).left(15);
    ASSERT_TRUE(m.contains(name)) << name.toStdString();
    // Both ends belong to this process: each direction saw the 50 000 bytes.
    EXPECT_GE(m.value(name).first, 50000.0);
    EXPECT_GE(m.value(name).second, 50000.0);
}
