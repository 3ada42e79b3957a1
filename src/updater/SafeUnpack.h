#pragma once
// Unpacking an update package that came from the network. Every entry is
// checked before anything is written: only folders, regular files and
// symbolic links whose text stays inside the work folder; no "..", no
// absolute path, no hard link, no device or FIFO; modes reduced to 0755/0644;
// at most `maxBytes` of content and `maxEntries` entries. Ownership is never
// taken from the archive. Nothing is written outside the work folder, and once
// the tree exists every link is followed as the kernel follows it (links
// through links included) and must not lead out of the work folder.

#include <QString>

namespace SafeUnpack {

struct Limits {
    qint64 maxBytes = 200LL * 1024 * 1024;
    int maxEntries = 10000;
};

// Unpacks the zip at `archivePath` into the existing folder `workDir`. On a
// refused or unreadable archive returns false with a reason in `why` (for the
// log; the user sees one text for every unpacking failure). When the disk
// failed instead (full, over a size limit, read-only) `writeFailed` is set and
// `why` is that failure's description, for the user: the package is not at fault.
bool unpack(const QString& archivePath, const QString& workDir, QString* why = nullptr, Limits limits = {},
            bool* writeFailed = nullptr);

// The first folder named exactly "Vorla.app" under `workDir`, searched level
// by level; a symbolic link of that name does not count. Empty when none.
QString findBundle(const QString& workDir);

// No symbolic link under `bundle`, followed as the kernel follows it, leads
// out of it: the folder is copied elsewhere, where a
// link that only stayed inside the work folder would lead somewhere else.
bool linksStayInside(const QString& bundle, QString* why = nullptr);

}  // namespace SafeUnpack
