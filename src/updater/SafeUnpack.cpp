#include "updater/SafeUnpack.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace SafeUnpack {
namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Lexical normalisation inside the work folder: false when the path climbs out.
bool normalise(const QString& path, QStringList* out) {
    QStringList parts;
    for (const QString& p : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String(".")) continue;
        if (p == QLatin1String("..")) {
            if (parts.isEmpty()) return false;
            parts.removeLast();
            continue;
        }
        parts << p;
    }
    *out = parts;
    return true;
}

// Failures of the disk (or the machine) rather than of the archive: the package is not to blame.
bool isDiskError(int error) {
    return error == ENOSPC || error == EFBIG || error == EDQUOT || error == EIO || error == EROFS || error == ENOMEM;
}

// Reading a link's text is not enough: "up/.." is where "up" leads, then one
// level higher, and a chain of such links climbs anywhere while each text
// looks harmless. The kernel resolves every link below `root` here, as it
// will when the link is used, refusing any step above `root`.
bool everyLinkLeadsInside(const QString& root, QString* why) {
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        *why = QStringLiteral("cannot open ") + root;
        return false;
    }
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    bool ok = true;
    while (ok && it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink()) continue;
        const QString rel = QDir(root).relativeFilePath(it.filePath());
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
        const long fd = ::syscall(SYS_openat2, rootFd, QFile::encodeName(rel).constData(), &how, sizeof how);
        if (fd >= 0) {
            ::close(int(fd));
            continue;
        }
        // Resolution stops at the first name that is missing or no folder, and
        // every step before it was checked: such a link leads nowhere at all.
        if (errno == ENOENT || errno == ENOTDIR) continue;
        ok = false;
        switch (errno) {
        case EXDEV: *why = QStringLiteral("link out of the package: ") + rel; break;
        case ELOOP: *why = QStringLiteral("link loop: ") + rel; break;
        // Without the kernel's resolution there is no sound answer: refused.
        default:
            *why = QStringLiteral("cannot resolve link %1: %2").arg(rel, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    ::close(rootFd);
    return ok;
}

}  // namespace

bool unpack(const QString& archivePath, const QString& workDir, QString* why, Limits limits, bool* writeFailed) {
    if (writeFailed) *writeFailed = false;
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    const QString root = QDir(workDir).canonicalPath();
    if (root.isEmpty()) return fail(QStringLiteral("work folder missing"));

    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    archive_read_support_format_zip(in.get());
    archive_read_support_filter_none(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return fail(QString::fromUtf8(archive_error_string(in.get())));

    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    // No ARCHIVE_EXTRACT_OWNER: files belong to whoever unpacks them.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Entry paths are checked to be relative below and then placed under the
    // work folder, so the written paths are absolute by design.
    auto writeFail = [&]() {
        const int error = archive_errno(out.get());
        QString reason = QString::fromUtf8(archive_error_string(out.get()));
        if (isDiskError(error)) {
            if (writeFailed) *writeFailed = true;
            const QString text = QString::fromLocal8Bit(std::strerror(error));
            if (!reason.contains(text)) reason = QStringLiteral("Could not write to %1: %2").arg(root, text);
        }
        return fail(reason);
    };

    qint64 total = 0;
    int entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return fail(QString::fromUtf8(archive_error_string(in.get())));
        if (++entries > limits.maxEntries) return fail(QStringLiteral("too many entries"));

        const char* rawPath = archive_entry_pathname(entry);
        const QString path = rawPath ? QString::fromUtf8(rawPath) : QString();
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
            return fail(QStringLiteral("absolute or empty path: ") + path);
        if (path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return fail(QStringLiteral("path with \"..\": ") + path);
        if (archive_entry_hardlink(entry)) return fail(QStringLiteral("hard link: ") + path);
        QStringList parts;
        if (!normalise(path, &parts) || parts.isEmpty()) return fail(QStringLiteral("bad path: ") + path);

        const mode_t type = archive_entry_filetype(entry);
        const mode_t mode = archive_entry_perm(entry);
        if (type == AE_IFDIR) {
            archive_entry_set_perm(entry, 0755);
        } else if (type == AE_IFREG) {
            archive_entry_set_perm(entry, (mode & 0111) ? 0755 : 0644);
        } else if (type == AE_IFLNK) {
            const char* rawTarget = archive_entry_symlink(entry);
            const QString target = rawTarget ? QString::fromUtf8(rawTarget) : QString();
            if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
                return fail(QStringLiteral("link out of the package: ") + path);
            // Resolved from the link's own folder, it must stay inside the work folder.
            QStringList dir = parts.mid(0, parts.size() - 1);
            QStringList resolved;
            if (!normalise(dir.join(QLatin1Char('/')) + QLatin1Char('/') + target, &resolved))
                return fail(QStringLiteral("link out of the package: ") + path);
        } else {
            return fail(QStringLiteral("device, FIFO or socket: ") + path);
        }
        archive_entry_set_mode(entry, type | archive_entry_perm(entry));
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        if (type == AE_IFREG) {
            const qint64 size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            if (size < 0 || size > limits.maxBytes - total) return fail(QStringLiteral("package too large"));
        }
        const QString dest = root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        archive_entry_set_pathname(entry, QFile::encodeName(dest).constData());

        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return writeFail();
        if (type == AE_IFREG) {
            const void* buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int rb = archive_read_data_block(in.get(), &buffer, &size, &offset);
                if (rb == ARCHIVE_EOF) break;
                if (rb != ARCHIVE_OK) return fail(QString::fromUtf8(archive_error_string(in.get())));
                // The announced size may lie: count what really comes.
                total += qint64(size);
                if (total > limits.maxBytes) return fail(QStringLiteral("package too large"));
                if (archive_write_data_block(out.get(), buffer, size, offset) != ARCHIVE_OK) return writeFail();
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return writeFail();
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return writeFail();
    // Each link's text was checked above; now that the whole tree exists, where each really leads.
    QString linkWhy;
    if (!everyLinkLeadsInside(root, &linkWhy)) return fail(linkWhy);
    return true;
}

bool linksStayInside(const QString& bundle, QString* why) {
    QString reason;
    const bool ok = everyLinkLeadsInside(QDir(bundle).absolutePath(), &reason);
    if (why) *why = reason;
    return ok;
}

QString findBundle(const QString& workDir) {
    QStringList level{QDir(workDir).absolutePath()};
    while (!level.isEmpty()) {
        QStringList next;
        for (const QString& dir : level) {
            const QFileInfoList children =
                QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
            for (const QFileInfo& child : children) {
                if (child.isSymLink()) continue;
                if (child.fileName() == QLatin1String("Vorla.app")) return child.absoluteFilePath();
                next << child.absoluteFilePath();
            }
        }
        level = next;
    }
    return {};
}

}  // namespace SafeUnpack
