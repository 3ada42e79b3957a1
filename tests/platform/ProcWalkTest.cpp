#include "platform/ProcessList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using ProcessList::ProcWalk;

namespace {

void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray readOf(const ProcWalk& walk, qint32 pid, const char* leaf, bool regularOnly = false) {
    char buf[256];
    const qint64 n = regularOnly ? walk.readRegular(pid, leaf, buf, sizeof buf) : walk.read(pid, leaf, buf, sizeof buf);
    return n < 0 ? QByteArray("<unreadable>") : QByteArray(buf, n);
}

}  // namespace

TEST(ProcWalk, ListsProcessFoldersInPidOrderAndOpensTheirFilesFromTheRoot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    // Folders that are no process: names with other characters, and 0.
    for (const char* name : {"100", "9", "10", "acpi", "12a", "0", "9/task"}) ASSERT_TRUE(root.mkpath(name));
    ASSERT_TRUE(QFile::link(dir.filePath("9"), dir.filePath("self")));
    write(dir.filePath("10/stat"), "10 (bash) S 1");
    ASSERT_TRUE(QFile::link("/usr/bin/bash", dir.filePath("10/exe")));

    const ProcWalk walk(dir.path());
    EXPECT_EQ(walk.pids(), (QVector<qint32>{9, 10, 100}));
    EXPECT_GE(walk.fd(), 0);
    EXPECT_EQ(readOf(walk, 10, "stat"), "10 (bash) S 1");
    EXPECT_EQ(readOf(walk, 10, "io"), "<unreadable>");
    EXPECT_EQ(readOf(walk, 11, "stat"), "<unreadable>");  // ended since the listing
    EXPECT_EQ(walk.readLink(10, "exe"), "/usr/bin/bash");
    EXPECT_TRUE(walk.readLink(9, "exe").isEmpty());
    EXPECT_EQ(walk.folderOwner(9), std::optional<quint32>(getuid()));
    EXPECT_FALSE(walk.folderOwner(11).has_value());

    const int task = walk.openFolder(9, "task");
    EXPECT_GE(task, 0);
    if (task >= 0) close(task);
    EXPECT_LT(walk.openFolder(10, "stat"), 0);  // a file is no folder
    EXPECT_LT(walk.openFolder(10, "fd"), 0);

    const ProcWalk missing(dir.filePath("absent"));
    EXPECT_TRUE(missing.pids().isEmpty());
    EXPECT_EQ(readOf(missing, 10, "stat"), "<unreadable>");
}

// A file inside a process's own root is whatever the process made it: only a
// regular file is read, and a FIFO must not hold the walk up.
TEST(ProcWalk, FilesAProcessMadeAreReadOnlyWhenRegular) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.filePath("42/root");
    ASSERT_TRUE(QDir().mkpath(base + "/folder"));
    write(base + "/.flatpak-info", "[Application]\nname=org.example.App\n");
    ASSERT_EQ(mkfifo(QFile::encodeName(base + "/fifo").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(base + "/.flatpak-info", base + "/link"));

    const ProcWalk walk(dir.path());
    const struct {
        const char* leaf;
        QByteArray expected;
    } cases[] = {
        {"root/.flatpak-info", "[Application]\nname=org.example.App\n"},
        {"root/link", "[Application]\nname=org.example.App\n"},  // followed to a regular file
        {"root/fifo", "<unreadable>"},
        {"root/folder", "<unreadable>"},
        {"root/absent", "<unreadable>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        EXPECT_EQ(readOf(walk, 42, c.leaf, true), c.expected);
    }
}
