// Giving back memory the process no longer uses: which mappings may lose
// their resident pages (read from smaps), and what dropping them does to the
// process's own memory.

#include "TestUtil.h"

#include "platform/MemoryTrim.h"

#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The resident kilobytes of the mapping that starts at `start`, from this process's smaps; -1 when it is not mapped.
qint64 residentAt(quintptr start) {
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool inside = false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && line.indexOf(':') > space) {
            inside = line.left(dash).toULongLong(nullptr, 16) == start;
            continue;
        }
        if (inside && line.startsWith("Rss:")) return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

TEST(MemoryTrim, OnlyCleanReadOnlyFileMappingsWithResidentPages) {
    const QList<MemoryTrim::Range> ranges = MemoryTrim::cleanFileRanges(readFixture("smaps/self.txt"));
    struct Case {
        const char* what;
        quintptr start;
        bool released;
    };
    const Case cases[] = {
        {"a library's read-only data", 0x7f10e3c00000, true},
        {"a library's code", 0x7f10e3ca6000, true},
        {"a library's other read-only data", 0x7f10e3f63000, true},
        {"relocated data made read-only: pages of its own", 0x7f10e40db000, false},
        {"writable data", 0x7f10e40e8000, false},
        {"the heap", 0x5652e05b0000, false},
        {"the vdso", 0x7f10e5b33000, false},
        {"the stack", 0x7ffdf5874000, false},
        {"a font shared read-only, its name holding blanks", 0x7f10e6000000, true},
        {"shared memory of the display server", 0x7f10e6100000, false},
        {"a library that was deleted", 0x7f10e6400000, false},
        {"a mapping with nothing resident", 0x7f10e6500000, false},
        {"a guard without access", 0x7f10e6600000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto it = std::find_if(ranges.cbegin(), ranges.cend(), [&](const auto& r) { return r.start == c.start; });
        EXPECT_EQ(it != ranges.cend(), c.released);
    }
    // Each range as given, with what was resident in it.
    const auto code =
        std::find_if(ranges.cbegin(), ranges.cend(), [](const auto& r) { return r.start == 0x7f10e3ca6000; });
    ASSERT_NE(code, ranges.cend());
    EXPECT_EQ(code->end, quintptr(0x7f10e3f63000));
    EXPECT_EQ(code->rssKb, 2436);
    EXPECT_TRUE(MemoryTrim::cleanFileRanges(QByteArray()).isEmpty());
    EXPECT_TRUE(MemoryTrim::cleanFileRanges("garbage\nRss: 12 kB\n").isEmpty());
}

TEST(MemoryTrim, DroppedPagesComeBackFromTheFileAndWrittenPagesStay) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const int pages = 16;
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    QByteArray content(page * pages, '\0');
    for (int i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
    ASSERT_EQ(file.write(content), content.size());
    ASSERT_TRUE(file.flush());

    // A clean read-only mapping, read once; and a private one written to, then made read-only
    // (as the loader does with relocated data): its written pages are the process's own.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto* clean = static_cast<char*>(::mmap(nullptr, content.size(), PROT_READ, MAP_PRIVATE, fd, 0));
    auto* written = static_cast<char*>(::mmap(nullptr, content.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    ::close(fd);
    ASSERT_NE(clean, MAP_FAILED);
    ASSERT_NE(written, MAP_FAILED);
    long sum = 0;
    for (int i = 0; i < content.size(); i += int(page)) sum += clean[i];
    std::memset(written, 'Z', content.size());
    ASSERT_EQ(::mprotect(written, content.size(), PROT_READ), 0);
    ASSERT_GT(residentAt(quintptr(clean)), 0);
    ASSERT_GT(residentAt(quintptr(written)), 0);

    EXPECT_GT(MemoryTrim::releaseCleanFilePages(), 0);
    EXPECT_EQ(residentAt(quintptr(clean)), 0);
    // Read again, the pages hold the file's content; the written copy keeps what was written.
    EXPECT_EQ(QByteArray(clean, content.size()), content);
    EXPECT_EQ(QByteArray(written, content.size()), QByteArray(content.size(), 'Z'));
    EXPECT_GT(sum, 0);
    ::munmap(clean, content.size());
    ::munmap(written, content.size());
}
