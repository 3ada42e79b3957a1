#include "platform/MemoryTrim.h"

#include <QFile>
#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace MemoryTrim {

QList<Range> cleanFileRanges(const QByteArray& smaps) {
    QList<Range> out;
    Range current;
    bool candidate = false;
    qint64 anonymous = -1;
    auto close = [&] {
        if (candidate && anonymous == 0 && current.rssKb > 0) out.append(current);
        candidate = false;
        anonymous = -1;
    };
    for (const QByteArray& line : smaps.split('\n')) {
        if (line.isEmpty()) continue;
        const int colon = line.indexOf(':');
        const int space = line.indexOf(' ');
        // A mapping's header: "start-end perms offset dev inode   path"; its fields are "Name:   value kB".
        if (colon < 0 || (space >= 0 && space < colon)) {
            close();
            // Five fields, then the path (which may hold blanks) after the blanks that pad it.
            QList<QByteArray> fields;
            int at = 0;
            while (fields.size() < 5 && at < line.size()) {
                int end = line.indexOf(' ', at);
                if (end < 0) end = line.size();
                fields.append(line.mid(at, end - at));
                at = end;
                while (at < line.size() && line[at] == ' ') ++at;
            }
            const QByteArray path = line.mid(at);
            if (fields.size() < 5) continue;
            const QList<QByteArray> span = fields[0].split('-');
            if (span.size() != 2) continue;
            bool okStart = false, okEnd = false;
            current = Range{quintptr(span[0].toULongLong(&okStart, 16)), quintptr(span[1].toULongLong(&okEnd, 16)), 0};
            const QByteArray& perms = fields[1];
            // Readable and never writable; a file's path, not a pseudo-mapping ([heap], [vdso]), a
            // memory file (/memfd:...) or a deleted file.
            candidate = okStart && okEnd && current.end > current.start && perms.size() == 4 && perms[0] == 'r' &&
                        perms[1] == '-' && path.startsWith('/') && !path.startsWith("/memfd:") &&
                        !path.endsWith(" (deleted)");
            continue;
        }
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed().split(' ').value(0);
        if (name == "Rss")
            current.rssKb = value.toLongLong();
        else if (name == "Anonymous")
            anonymous = value.toLongLong();
    }
    close();
    return out;
}

void releaseFreeHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

qint64 releaseCleanFilePages() {
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    qint64 kb = 0;
    for (const Range& r : cleanFileRanges(f.readAll())) {
        if (::madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED) == 0) kb += r.rssKb;
    }
    return kb;
}

}  // namespace MemoryTrim
