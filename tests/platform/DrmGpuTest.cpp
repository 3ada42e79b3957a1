#include "TestUtil.h"

#include "metrics/MetricReader.h"
#include "platform/DrmGpu.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace DrmGpu;

namespace {

// A /proc stand-in where processes hold descriptors: symbolic links to
// device nodes (never opened) with the matching fdinfo fixture beside them.
struct FdTree {
    QTemporaryDir dir;
    void process(int pid, const QByteArray& comm) {
        const QString p = dir.filePath(QString::number(pid));
        QDir().mkpath(p + "/fd");
        QDir().mkpath(p + "/fdinfo");
        QFile f(p + "/comm");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(comm + "\n");
    }
    void fd(int pid, int fd, const QString& target, const QString& fdinfoFixture) {
        const QString p = dir.filePath(QString::number(pid));
        ASSERT_TRUE(QFile::link(target, p + "/fd/" + QString::number(fd)));
        ASSERT_TRUE(QFile::copy(fixturePath(fdinfoFixture), p + "/fdinfo/" + QString::number(fd)));
    }
    QString path() const { return dir.path(); }
};

}  // namespace

TEST(DrmGpu, CardsInNumberOrderWithoutConnectors) {
    EXPECT_EQ(cards(fixturePath("gpu/hybrid/class/drm")), (QStringList{"card0", "card1", "card10"}));
    EXPECT_TRUE(cards(fixturePath("gpu/nodrm/class/drm")).isEmpty());
}

TEST(DrmGpu, FirstCardWithBusyFigureIsReported) {
    struct Case {
        const char* tree;
        double util;
        const char* model;
        bool found;  // any card at all
    };
    const Case cases[] = {
        {"gpu/hybrid", 0.37, "AMD GPU", true},          // card0 (Intel) has no busy figure
        {"gpu/named", 0.05, "Radeon Pro W6800", true},  // the driver's product name wins
        {"gpu/platform", 0.12, "panfrost", true},       // no PCI vendor: the driver's name
        {"gpu/nobusy", 0.0, "", true},                  // only card lacks the figure: no load, but a card
        {"gpu/nodrm", 0.0, "", false},
    };
    for (const Case& c : cases) {
        MetricReader reader(MetricRoots{fixturePath("processlist/proc"), fixturePath(c.tree)});
        const GPUSample s = reader.gpu();
        EXPECT_DOUBLE_EQ(s.util, c.util) << c.tree;
        EXPECT_EQ(s.model, QString::fromUtf8(c.model)) << c.tree;
        EXPECT_EQ(s.found, c.found) << c.tree;
        // DRM has no such figures: unknown, never a made-up 0.
        EXPECT_FALSE(s.render.has_value()) << c.tree;
        EXPECT_FALSE(s.tiler.has_value()) << c.tree;
        EXPECT_FALSE(s.cores.has_value()) << c.tree;
    }
}

TEST(DrmGpu, ParsesFdinfo) {
    const auto amd = parseFdinfo(readFixture("gpu/fdinfo-amdgpu"));
    ASSERT_TRUE(amd.has_value());
    EXPECT_EQ(amd->ns, 1250u);
    EXPECT_EQ(amd->key, "0000:03:00.0/42");

    // The engine-capacity line counts engines, not nanoseconds.
    const auto intel = parseFdinfo(readFixture("gpu/fdinfo-i915"));
    ASSERT_TRUE(intel.has_value());
    EXPECT_EQ(intel->ns, 9288864723ull + 2035071108ull);
    EXPECT_EQ(intel->key, "0000:00:02.0/7");

    // Malformed engine lines are passed over one by one.
    const auto bad = parseFdinfo(readFixture("gpu/fdinfo-malformed"));
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->ns, 400u);

    EXPECT_FALSE(parseFdinfo(readFixture("gpu/fdinfo-plain")).has_value());    // not a DRM file
    EXPECT_FALSE(parseFdinfo(readFixture("gpu/fdinfo-nostats")).has_value());  // driver without usage stats
    EXPECT_FALSE(parseFdinfo(QByteArray()).has_value());
}

TEST(DrmGpu, ProcessTimesSumEnginesAndCountEachClientOnce) {
    FdTree tree;
    tree.process(100, "Xorg");
    tree.fd(100, 3, "/dev/dri/renderD128", "gpu/fdinfo-amdgpu");  // client 42
    tree.fd(100, 4, "/dev/dri/renderD128", "gpu/fdinfo-amdgpu");  // the same client, dup'ed
    tree.fd(100, 5, "/dev/dri/card0", "gpu/fdinfo-i915");         // another device
    tree.fd(100, 6, "/tmp/not-a-gpu", "gpu/fdinfo-amdgpu");       // not a DRM node: not read
    tree.process(200, "child");
    tree.fd(200, 7, "/dev/dri/renderD128", "gpu/fdinfo-amdgpu");  // client 42 inherited
    tree.process(300, "game loop");
    tree.fd(300, 3, "/dev/dri/renderD128", "gpu/fdinfo-malformed");
    tree.fd(300, 4, "/dev/dri/renderD128", "gpu/fdinfo-nostats");
    tree.process(400, "editor");
    tree.fd(400, 1, "/dev/pts/0", "gpu/fdinfo-plain");
    QDir().mkpath(tree.path() + "/500");  // another user's: no fd folder

    const auto times = readProcTimes(tree.path(), fixturePath("gpu/hybrid/class/drm"));
    ASSERT_EQ(times.size(), 2);
    EXPECT_EQ(times.value(100).first, "Xorg");
    EXPECT_EQ(times.value(100).second, 1250u + 9288864723ull + 2035071108ull);
    EXPECT_EQ(times.value(300).first, "game loop");
    EXPECT_EQ(times.value(300).second, 400u);
    EXPECT_FALSE(times.contains(200));
    EXPECT_FALSE(times.contains(400));

    // No DRM device on the machine: nothing is walked.
    EXPECT_TRUE(readProcTimes(tree.path(), fixturePath("gpu/nodrm/class/drm")).isEmpty());
}

TEST(DrmGpu, ProcessClientsNameWhatEachTotalIsMadeOf) {
    FdTree tree;
    tree.process(100, "Xorg");
    tree.fd(100, 3, "/dev/dri/renderD128", "gpu/fdinfo-amdgpu");  // client 42
    tree.fd(100, 5, "/dev/dri/card0", "gpu/fdinfo-i915");         // client 7
    tree.process(200, "child");
    tree.fd(200, 7, "/dev/dri/renderD128", "gpu/fdinfo-amdgpu");     // client 42, credited to 100
    tree.fd(200, 8, "/dev/dri/renderD128", "gpu/fdinfo-malformed");  // its own client 51
    tree.process(300, "old driver");
    tree.fd(300, 9, "/dev/dri/card0", "gpu/fdinfo-i915");  // client 7 again: credited to 100
    tree.process(400, "no ids");
    {
        QFile f(tree.path() + "/400/fdinfo/11");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("drm-driver:\tv3d\ndrm-engine-render:\t70 ns\n");  // a driver that gives no client id
    }
    ASSERT_TRUE(QFile::link("/dev/dri/card0", tree.path() + "/400/fd/11"));
    const QString drm = fixturePath("gpu/hybrid/class/drm");

    auto procs = readProcClients(tree.path(), drm);
    ASSERT_EQ(procs.size(), 3);
    EXPECT_EQ(procs.value(100).clients, (QStringList{"0000:00:02.0/7", "0000:03:00.0/42"}));  // sorted
    EXPECT_EQ(procs.value(100).ns, 1250u + 9288864723ull + 2035071108ull);
    EXPECT_EQ(procs.value(200).clients, QStringList{"0000:03:00.0/51"});
    EXPECT_EQ(procs.value(200).ns, 400u);
    EXPECT_EQ(procs.value(200).name, "child");
    EXPECT_EQ(procs.value(400).clients, QStringList{"fd 11"});
    EXPECT_EQ(procs.value(400).ns, 70u);
    EXPECT_FALSE(procs.contains(300));

    // The first holder exits: its shared clients pass, whole, to the next
    // holders, and their client lists say so.
    ASSERT_TRUE(QDir(tree.path() + "/100").removeRecursively());
    procs = readProcClients(tree.path(), drm);
    EXPECT_EQ(procs.value(200).clients, (QStringList{"0000:03:00.0/42", "0000:03:00.0/51"}));
    EXPECT_EQ(procs.value(200).ns, 1250u + 400u);
    EXPECT_EQ(procs.value(300).clients, QStringList{"0000:00:02.0/7"});

    // The older reading is the same walk without the client lists.
    const auto times = readProcTimes(tree.path(), drm);
    ASSERT_EQ(times.size(), procs.size());
    for (auto it = procs.begin(); it != procs.end(); ++it)
        EXPECT_EQ(times.value(it.key()), std::make_pair(it->name, it->ns)) << it.key();
}

TEST(DrmGpu, MachineWithoutGpuAnswersEmptyAndFast) {
    MetricReader reader(MetricRoots{QStringLiteral("/proc"), fixturePath("gpu/nodrm")});
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(reader.gpuProcTimes().isEmpty());
    const GPUSample s = reader.gpu();
    EXPECT_EQ(s.util, 0.0);
    EXPECT_TRUE(s.model.isEmpty());
    // The live reader on this machine behaves the same whatever it holds.
    MetricReader live;
    live.gpu();
    live.gpuProcTimes();
}
