#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/SocketStats.h"

#include <QCoreApplication>
#include <QSet>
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

TEST(SocketStats, CapturedExtendedOutputGivesOneRecordPerSocket) {
    // Three loopback connections and one over ::1, all of one python3 process,
    // as `ss -tinpeH` printed them: ino: follows the owners; a socket that only
    // sent data prints no bytes_received, one that only received no bytes_sent.
    const QVector<Socket> sockets = parseSockets(QString::fromUtf8(readFixture("netprocs/ss-tinpeH-captured.txt")));
    struct Row {
        quint64 inode;
        double received, sent;
    };
    const Row expected[] = {
        {93333, 1016, 3000},   {94451, 70016, 210000}, {94449, 23349, 69999}, {94447, 3000, 1016},
        {94448, 69999, 23349}, {94450, 210000, 70016}, {94455, 0, 512},       {94454, 512, 0},
    };
    ASSERT_EQ(sockets.size(), std::size(expected));
    for (qsizetype i = 0; i < sockets.size(); ++i) {
        EXPECT_EQ(sockets[i].inode, expected[i].inode) << i;
        EXPECT_EQ(sockets[i].names, QStringList{"python3"}) << i;
        EXPECT_EQ(sockets[i].received, expected[i].received) << i;
        EXPECT_EQ(sockets[i].sent, expected[i].sent) << i;
    }
    // The name sums are built on the same records.
    const auto m = parse(QString::fromUtf8(readFixture("netprocs/ss-tinpeH-captured.txt")));
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m.value("python3"), Sums(1016 + 70016 + 23349 + 3000 + 69999 + 210000 + 0 + 512,
                                       3000 + 210000 + 69999 + 1016 + 23349 + 70016 + 512 + 0));
}

TEST(SocketStats, SocketRecordsFromAwkwardLines) {
    struct Case {
        const char* what;
        const char* text;
        quint64 inode;
        QStringList names;
        double received, sent;
    };
    const Case cases[] = {
        {"owners of several names, repeats dropped",
         "ESTAB 0 0 a b users:((\"nginx\",pid=10,fd=6),(\"nginx\",pid=11,fd=6),(\"tee\",pid=12,fd=3)) ino:77 sk:1 <->\n"
         "\t cubic bytes_sent:700 bytes_received:300\n",
         77, {"nginx", "tee"}, 300, 700},
        {"a name that looks like fields fools neither inode nor counters",
         "ESTAB 0 0 a b users:((\"x ino:5 bytes_sent:9\",pid=1,fd=2)) uid:1000 ino:6 sk:2 <->\n"
         "\t cubic bytes_sent:10 bytes_received:20\n",
         6, {"x ino:5 bytes_sent:9"}, 20, 10},
        {"output without -e has no inode", "ESTAB 0 0 a b users:((\"curl\",pid=2,fd=5))\n\t bytes_received:4\n", 0,
         {"curl"}, 4, 0},
        {"a mangled inode is no inode", "ESTAB 0 0 a b users:((\"c\",pid=2,fd=5)) ino:x1 <->\n", 0, {"c"}, 0, 0},
    };
    for (const Case& c : cases) {
        const QVector<Socket> s = parseSockets(QString::fromUtf8(c.text));
        ASSERT_EQ(s.size(), 1) << c.what;
        EXPECT_EQ(s[0].inode, c.inode) << c.what;
        EXPECT_EQ(s[0].names, c.names) << c.what;
        EXPECT_EQ(s[0].received, c.received) << c.what;
        EXPECT_EQ(s[0].sent, c.sent) << c.what;
    }
    // Owner-less, TIME-WAIT and broken owner lists give no record.
    EXPECT_EQ(parseSockets(QString::fromUtf8(readFixture("netprocs/ss-tinpH-several.txt"))).size(), 7);
}

TEST(SocketStats, OwnersAreRenamedByPidBeforeRepeatsAreDropped) {
    const char* text =
        "ESTAB 0 0 a b users:((\"gtk-sni-tray-st\",pid=10,fd=6),(\"gtk-sni-tray-st\",pid=11,fd=6),(\"tee\",pid=12,fd=3))"
        " ino:77 sk:1 <->\n\t cubic bytes_sent:700 bytes_received:300\n";
    QVector<std::pair<QString, qint32>> asked;
    const QVector<Socket> s = parseSockets(QString::fromUtf8(text), [&](const QString& printed, qint32 pid) {
        asked.push_back({printed, pid});
        return printed == "gtk-sni-tray-st" ? QStringLiteral("gtk-sni-tray-standalone") : printed;
    });
    ASSERT_EQ(s.size(), 1);
    EXPECT_EQ(s[0].names, (QStringList{"gtk-sni-tray-standalone", "tee"}));
    EXPECT_EQ(asked, (QVector<std::pair<QString, qint32>>{{"gtk-sni-tray-st", 10}, {"gtk-sni-tray-st", 11}, {"tee", 12}}));
}

TEST(SocketStats, EmptyAndGarbageText) {
    EXPECT_TRUE(parse(QString()).isEmpty());
    EXPECT_TRUE(parse("\n\n").isEmpty());
    EXPECT_TRUE(parse("Cannot open netlink socket: Protocol not supported\n").isEmpty());
    EXPECT_TRUE(parse("\t bytes_sent:5 bytes_received:6\n").isEmpty());   // details without a socket
    EXPECT_TRUE(parse("ESTAB 0 0 a b users:((\"x\",pid=1,fd=2)\n").isEmpty());   // list never closes
    EXPECT_TRUE(parse("ESTAB 0 0 a b users:((\"x\",pid=,fd=2))\n").isEmpty());   // no pid
    EXPECT_TRUE(parseSockets(QString()).isEmpty());
    EXPECT_TRUE(parseSockets("Cannot open netlink socket: Protocol not supported\n").isEmpty());
}

TEST(SocketStats, ArgumentsAndTool) {
    EXPECT_EQ(arguments(), QStringList{"-tinpeH"});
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

    // The same two sockets as records, each with its own inode.
    QSet<quint64> inodes;
    for (const Socket& s : read())
        if (s.names.contains(name) && s.inode != 0 && s.received + s.sent >= 50000) inodes.insert(s.inode);
    EXPECT_GE(inodes.size(), 2);
}
