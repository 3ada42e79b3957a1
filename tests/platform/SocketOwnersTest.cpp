#include "FakeProc.h"

#include "platform/SocketOwners.h"

#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Holders = QHash<quint64, QVector<qint32>>;

// A process of the fake /proc with descriptors linked as the kernel links them.
void putProcess(const FakeProcDir& proc, qint32 pid, const QByteArray& comm, const QVector<quint64>& sockets,
                quint64 startTime = 100) {
    proc.remove(pid);
    proc.putStat(ProcStat{.pid = pid, .comm = comm, .startTime = startTime});
    const QString fds = proc.path() + '/' + QString::number(pid) + "/fd";
    QDir().mkpath(fds);
    int fd = 0;
    // A few descriptors that are no socket, as every process has.
    for (const char* other : {"/dev/null", "pipe:[5]", "anon_inode:[eventfd]"})
        ASSERT_TRUE(QFile::link(QString::fromLatin1(other), fds + '/' + QString::number(fd++)));
    for (const quint64 inode : sockets)
        ASSERT_TRUE(QFile::link(QStringLiteral("socket:[%1]").arg(inode), fds + '/' + QString::number(fd++)));
}

QVector<SocketOwners::Socket> table(const QVector<quint64>& inodes) {
    QVector<SocketOwners::Socket> t;
    for (const quint64 inode : inodes) t.push_back({inode, quint32(::geteuid())});
    return t;
}

}  // namespace

TEST(SocketOwners, WalksOnlyNewProcessesAndThoseThatMayHoldAnUnknownSocket) {
    const FakeProcDir proc;
    putProcess(proc, 10, "firefox-esr", {100, 101});
    putProcess(proc, 20, "curl", {200});
    putProcess(proc, 30, "bash", {});
    SocketOwners owners(proc.path(), ::geteuid());

    struct Step {
        const char* what;
        std::function<void()> change;
        QVector<quint64> table;
        Holders holders;
        int walked;
    };
    const Step steps[] = {
        {"first table: every process is walked", [] {}, {100, 101, 200}, {{100, {10}}, {101, {10}}, {200, {20}}}, 3},
        {"nothing new: no walk", [] {}, {100, 101, 200}, {{100, {10}}, {101, {10}}, {200, {20}}}, 0},
        {"a new process: only it is walked",
         [&] { putProcess(proc, 40, "ssh", {400}); },
         {100, 200, 400},
         {{100, {10}}, {200, {20}}, {400, {40}}},
         1},
        {"a connection holder's new socket: the connection holders are walked, not the others",
         [&] {
             putProcess(proc, 10, "firefox-esr", {100, 102});
         },
         {100, 102, 200, 400},
         {{100, {10}}, {102, {10}}, {200, {20}}, {400, {40}}},
         3},
        {"a first connection of a known process: it waits for the next table",
         [&] { putProcess(proc, 30, "bash", {300}); },
         {100, 200, 300, 400},
         {{100, {10}}, {200, {20}}, {400, {40}}},
         3},
        {"which still has it: the rest of its user's processes are walked",
         [] {},
         {100, 200, 300, 400},
         {{100, {10}}, {200, {20}}, {300, {30}}, {400, {40}}},
         4},
        {"a socket nobody holds waits a table", [] {}, {100, 200, 999}, {{100, {10}}, {200, {20}}}, 4},
        {"then is looked for once", [] {}, {100, 200, 999}, {{100, {10}}, {200, {20}}}, 4},
        {"and not again while the table keeps it", [] {}, {100, 200, 999}, {{100, {10}}, {200, {20}}}, 0},
        {"a reused pid is walked again under its new name",
         [&] { putProcess(proc, 20, "wget", {201}, 900); },
         {100, 201},
         {{100, {10}}, {201, {20}}},
         1},
        {"an ended process is forgotten", [&] { proc.remove(10); }, {201}, {{201, {20}}}, 0},
        {"a socket shared by two processes", [&] { putProcess(proc, 50, "ssh", {201}); }, {201}, {{201, {20, 50}}}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        Holders got = owners.update(table(s.table));
        for (auto& pids : got) std::sort(pids.begin(), pids.end());
        EXPECT_EQ(got, s.holders);
        EXPECT_EQ(owners.walked(), s.walked);
    }
    EXPECT_EQ(owners.name(20), "wget");
    EXPECT_EQ(owners.name(50), "ssh");
    EXPECT_EQ(owners.name(10), "");
}

// A test suite's connections to a local server, each gone before the next
// table: every table has a new socket nobody holds any more. Only the
// connection holders are walked for it, never the many other processes,
// and a connection of a process that appeared costs the walk of that one.
TEST(SocketOwners, ShortConnectionsCostAWalkOfTheConnectionHoldersOnly) {
    const FakeProcDir proc;
    putProcess(proc, 10, "node", {100});
    putProcess(proc, 11, "python3", {110});
    putProcess(proc, 12, "dbus-daemon", {120});  // a socket no table has (as a unix socket)
    for (qint32 pid = 100; pid < 140; ++pid) putProcess(proc, pid, "sleep", {});
    SocketOwners owners(proc.path(), ::geteuid());
    owners.update(table({100, 110}));
    ASSERT_EQ(owners.walked(), 43);

    for (quint64 gone = 5000; gone < 5010; ++gone) {
        SCOPED_TRACE(gone);
        EXPECT_EQ(owners.update(table({100, 110, gone})), (Holders{{100, {10}}, {110, {11}}}));
        EXPECT_EQ(owners.walked(), 2);
    }
    putProcess(proc, 200, "curl", {6000});
    EXPECT_EQ(owners.update(table({100, 110, 6000})), (Holders{{100, {10}}, {110, {11}}, {6000, {200}}}));
    EXPECT_EQ(owners.walked(), 1);
}

TEST(SocketOwners, OtherUsersSocketsAreNotChasedWithoutRoot) {
    const FakeProcDir proc;
    putProcess(proc, 10, "curl", {100});
    putProcess(proc, 20, "bash", {});
    // The reader runs as `user`; the other socket and the fake folders are `other`'s.
    const quint32 other = ::geteuid(), user = other + 4242;
    SocketOwners owners(proc.path(), user);
    EXPECT_EQ(owners.update({{100, user}}), (Holders{{100, {10}}}));
    // Another user's socket: of our processes only the holders are looked
    // at, in the table that shows it first and in the next that still has it.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(owners.update({{100, user}, {500, other}}), (Holders{{100, {10}}}));
        EXPECT_EQ(owners.walked(), 1);
    }
    // Root may look at every user's: the other user's processes are walked.
    SocketOwners asRoot(proc.path(), 0);
    asRoot.update({{100, user}});
    asRoot.update({{100, user}, {500, other}});
    EXPECT_EQ(asRoot.walked(), 1);
    asRoot.update({{100, user}, {500, other}});
    EXPECT_EQ(asRoot.walked(), 2);
}

TEST(SocketOwners, CutNamesAreCompletedAsInTheProcessList) {
    const FakeProcDir proc;
    putProcess(proc, 10, "gtk-sni-tray-st", {100});
    proc.write("10/cmdline", QByteArray("/usr/bin/gtk-sni-tray-standalone\0--x\0", 38));
    SocketOwners owners(proc.path(), ::geteuid());
    EXPECT_EQ(owners.update(table({100})), (Holders{{100, {10}}}));
    EXPECT_EQ(owners.name(10), "gtk-sni-tray-standalone");
}
