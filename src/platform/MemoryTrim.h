#pragma once
// Gives memory the process no longer uses back to the system, for a
// long-running process whose big part (a window) has gone away.
//
// - The heap: glibc keeps freed blocks for later allocations; malloc_trim
//   returns the free pages.
// - Program pages: the code and read-only data of the program and its
//   libraries stay mapped after the code that needed them ran. Dropping the
//   pages of a clean, read-only mapping from the process loses nothing: the
//   next access maps them again from the page cache (a fault of about a
//   microsecond), so only pages that are used again come back. A mapping
//   that holds pages of its own (a copy written by the process, Anonymous in
//   smaps) or that can be written is never touched.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace MemoryTrim {

struct Range {
    quintptr start = 0, end = 0;
    qint64 rssKb = 0;  // resident before the release
    bool operator==(const Range&) const = default;
};

// The mappings of an smaps text whose resident pages can be dropped: backed
// by a file, not writable, with resident pages and none of their own.
QList<Range> cleanFileRanges(const QByteArray& smaps);

// Returns the heap's free pages to the system.
void releaseFreeHeap();
// Drops the resident pages of this process's clean file mappings; answers
// how many kilobytes were resident in them.
qint64 releaseCleanFilePages();

}  // namespace MemoryTrim
