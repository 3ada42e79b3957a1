#include "FakeProc.h"
#include "TestUtil.h"

#include "metrics/ProcIO.h"
#include "platform/ProcessList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// A writable /proc stand-in with stat and io files per process.
struct IoTree : FakeProcDir {
    void put(int pid, const QByteArray& comm, quint64 read, quint64 written, quint64 start = 100) {
        putStat({pid, comm, 'S', 1, 0, 0, 0, start, 0});
        putIo(pid, read, written);
    }
};

QVector<qint32> ids(const QVector<IOProc>& rows) {
    QVector<qint32> out;
    for (const IOProc& r : rows) out << r.id;
    return out;
}

}  // namespace

TEST(ProcIO, ParsesIoFiles) {
    const auto io = ProcessList::parseIo(readFixture("procio/proc/5326/io"));
    ASSERT_TRUE(io.has_value());
    EXPECT_EQ(io->first, 1474560u);
    EXPECT_EQ(io->second, 615866368u);
    EXPECT_FALSE(ProcessList::parseIo(readFixture("procio/proc/701/io")).has_value());  // malformed read_bytes
    EXPECT_FALSE(ProcessList::parseIo("read_bytes: 5\n").has_value());                  // no write_bytes
    EXPECT_FALSE(ProcessList::parseIo("").has_value());
}

TEST(ProcIO, FirstCallSetsBaselineThenRatesBusiestFirst) {
    IoTree tree;
    tree.put(40, "reader", 0, 0);
    tree.put(41, "writer", 0, 0);
    tree.put(42, "quiet", 5000, 5000);
    tree.put(43, "tie-a", 0, 0);
    tree.put(44, "tie-b", 0, 0);
    ProcIO io(tree.path());
    EXPECT_TRUE(io.sample(100.0).isEmpty());

    tree.put(40, "reader", 1000000, 0);
    tree.put(41, "writer", 0, 3000000);
    tree.put(43, "tie-a", 100, 100);
    tree.put(44, "tie-b", 200, 0);
    const QVector<IOProc> rows = io.sample(102.0);
    // Busiest first; equal sums (43, 44) keep pid order; 42 did nothing.
    EXPECT_EQ(ids(rows), (QVector<qint32>{41, 40, 43, 44}));
    EXPECT_EQ(rows[1].name, "reader");
    EXPECT_DOUBLE_EQ(rows[1].a, 500000.0);
    EXPECT_DOUBLE_EQ(rows[1].b, 0.0);
    EXPECT_DOUBLE_EQ(rows[0].b, 1500000.0);
}

TEST(ProcIO, RowsNameTheProgramNotTheKernelsCutName) {
    IoTree tree;
    tree.put(70, "gtk-sni-tray-st", 0, 0);
    ASSERT_TRUE(QFile::link("/usr/bin/gtk-sni-tray-standalone", tree.path() + "/70/exe"));
    ProcIO io(tree.path());
    io.sample(1.0);
    tree.put(70, "gtk-sni-tray-st", 4096, 0);
    const QVector<IOProc> rows = io.sample(2.0);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, "gtk-sni-tray-standalone");
}

TEST(ProcIO, ShortIntervalNewcomersAndVanishedProcesses) {
    IoTree tree;
    tree.put(50, "a", 0, 0);
    tree.put(51, "gone", 0, 0);
    ProcIO io(tree.path());
    io.sample(10.0);

    tree.put(50, "a", 1000, 0);
    tree.remove(51);
    tree.put(52, "late", 9999, 0);            // only a baseline this time
    QVector<IOProc> rows = io.sample(10.01);  // 10 ms later: divided by 0.1 s
    ASSERT_EQ(ids(rows), QVector<qint32>{50});
    EXPECT_DOUBLE_EQ(rows[0].a, 10000.0);

    tree.put(52, "late", 10999, 0);
    tree.put(51, "gone", 500, 0);  // back after a pass away: baseline only
    rows = io.sample(11.01);
    EXPECT_EQ(ids(rows), QVector<qint32>{52});
    EXPECT_DOUBLE_EQ(rows[0].a, 1000.0);
}

TEST(ProcIO, CountersGoingDownAndReusedPidsGiveNoRate) {
    IoTree tree;
    tree.put(60, "shrinks", 8000, 8000);
    tree.put(61, "reused", 100, 100, /*start*/ 100);
    ProcIO io(tree.path());
    io.sample(1.0);
    tree.put(60, "shrinks", 4000, 9000);
    tree.put(61, "other", 90000, 90000, /*start*/ 555);  // higher counters, yet a different process
    EXPECT_TRUE(io.sample(2.0).isEmpty());

    // Both measure from their new baselines afterwards.
    tree.put(60, "shrinks", 4100, 9000);
    tree.put(61, "other", 90200, 90000, 555);
    const QVector<IOProc> rows = io.sample(3.0);
    EXPECT_EQ(ids(rows), (QVector<qint32>{61, 60}));
    EXPECT_DOUBLE_EQ(rows[0].a, 200.0);
}

TEST(ProcIO, UnreadableProcessesAndListingAreSkipped) {
    // 700 has no io file (another user's), 701 a malformed one, 702 no stat (ended).
    ProcIO fixture(fixturePath("procio/proc"));
    EXPECT_TRUE(fixture.sample(1.0).isEmpty());
    EXPECT_TRUE(fixture.sample(2.0).isEmpty());  // only 5326 is readable, and it did not move

    IoTree tree;
    tree.put(70, "p", 0, 0);
    ProcIO io(tree.path());
    io.sample(1.0);
    const QString moved = tree.path() + "-moved";
    ASSERT_TRUE(QDir().rename(tree.path(), moved));
    EXPECT_TRUE(io.sample(2.0).isEmpty());  // listing failed: baseline kept
    ASSERT_TRUE(QDir().rename(moved, tree.path()));
    tree.put(70, "p", 3000, 0);
    const QVector<IOProc> rows = io.sample(4.0);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_DOUBLE_EQ(rows[0].a, 1000.0);  // over 3 s since the last good pass
}

TEST(ProcIO, OverlappingCallsKeepOneWholeBaseline) {
    IoTree tree;
    for (int pid = 100; pid < 140; ++pid) tree.put(pid, "w", quint64(pid), 0);
    ProcIO io(tree.path());
    io.sample();  // the baseline
    // Nothing moves while eight callers sample at once: every call must say
    // so, and the baseline must come out of it whole.
    QVector<QFuture<int>> runs;
    for (int i = 0; i < 8; ++i)
        runs << QtConcurrent::run([&io] {
            int rows = 0;
            for (int k = 0; k < 20; ++k) rows += int(io.sample().size());
            return rows;
        });
    for (auto& r : runs) EXPECT_EQ(r.result(), 0);
    tree.put(120, "w", 120 + 1000000, 0);
    const QVector<IOProc> rows = io.sample(ProcessList::monotonicSeconds() + 100.0);
    ASSERT_EQ(ids(rows), QVector<qint32>{120});
    EXPECT_NEAR(rows[0].a, 10000.0, 100.0);  // a million bytes over a little more than 100 s
}

TEST(ProcIO, LiveTreeShowsThisProcessWriting) {
    auto ownWritten = [] {
        QFile self("/proc/self/io");
        const auto counters = self.open(QIODevice::ReadOnly) ? ProcessList::parseIo(self.readAll()) : std::nullopt;
        return counters ? counters->second : 0;
    };
    ProcIO io;
    io.sample(1.0);
    const quint64 before = ownWritten();
    // Beside the test program: a disk the kernel counts writes to, where /tmp may be in memory.
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + "/procio-live-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath("blob"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4 << 20, 'x'));
    f.close();
    if (ownWritten() - before < (4u << 20))
        GTEST_SKIP() << "writes to " << dir.path().toStdString() << " are not counted here";

    const QVector<IOProc> rows = io.sample(2.0);
    const auto self = std::find_if(rows.begin(), rows.end(),
                                   [](const IOProc& r) { return r.id == qint32(QCoreApplication::applicationPid()); });
    ASSERT_NE(self, rows.end());
    EXPECT_GE(self->b, double(4 << 20));  // one second between the calls
}
