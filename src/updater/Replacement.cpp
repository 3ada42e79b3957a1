#include "updater/Replacement.h"

#include "platform/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Replacement {

bool validTarget(const QString& target, QString* why) {
    auto fail = [why](const char* reason) {
        if (why) *why = QString::fromLatin1(reason);
        return false;
    };
    if (target.isEmpty() || !QDir::isAbsolutePath(target)) return fail("not an absolute path");
    const QString clean = QDir::cleanPath(target);
    if (clean == QLatin1String("/")) return fail("the root folder");
    if (clean == QDir::cleanPath(QDir::homePath())) return fail("the home folder");
    if (QFileInfo(clean).fileName() != QLatin1String("Vorla.app")) return fail("not a Vorla.app folder");
    struct stat st {};
    if (::lstat(QFile::encodeName(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("not a real folder");
    if (!QFileInfo(clean + QStringLiteral("/Contents/Info.json")).isFile()) return fail("no Contents/Info.json");
    return true;
}

Ops systemOps() {
    Ops ops;
    ops.exchange = [](const QString& a, const QString& b) {
        const QByteArray fa = QFile::encodeName(a), fb = QFile::encodeName(b);
        return ::syscall(SYS_renameat2, AT_FDCWD, fa.constData(), AT_FDCWD, fb.constData(), RENAME_EXCHANGE) == 0;
    };
    ops.rename = [](const QString& from, const QString& to) {
        return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    return ops;
}

namespace {

// Copies one regular file with its mode; a failed read or write (a full
// disk) says which file and why.
bool copyFile(const QString& from, const QString& to, QString* error) {
    const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
    auto failed = [&](const QString& path) {
        *error = QStringLiteral("Could not copy %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return failed(from);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const bool r = failed(from);
        ::close(in);
        return r;
    }
    ::unlink(dst.constData());
    const int out = ::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const bool r = failed(to);
        ::close(in);
        return r;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = failed(from);
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = failed(to);
            else
                done += w;
        }
        if (!ok) break;
    }
    // The mode is not narrowed by the umask; a close can report a late write failure.
    if (ok && ::fchmod(out, st.st_mode & 07777) != 0) ok = failed(to);
    if (::close(out) != 0 && ok) ok = failed(to);
    ::close(in);
    return ok;
}

// Copies a tree without following links; modes are kept.
bool copyTree(const QString& from, const QString& to, QString* error) {
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("Could not create ") + to;
        return false;
    }
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString dest = to + QLatin1Char('/') + QDir(from).relativeFilePath(info.filePath());
        if (info.isSymLink()) {
            QByteArray raw(4096, '\0');
            const ssize_t n = ::readlink(QFile::encodeName(info.filePath()).constData(), raw.data(), raw.size());
            if (n < 0 ||
                ::symlink(QByteArray(raw.constData(), n).constData(), QFile::encodeName(dest).constData()) != 0) {
                *error = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
        } else if (info.isDir()) {
            if (!QDir().mkpath(dest)) {
                *error = QStringLiteral("Could not create ") + dest;
                return false;
            }
        } else {
            if (!copyFile(info.filePath(), dest, error)) return false;
        }
    }
    return true;
}

QString besideTarget(const QString& target, const char* kind) {
    return QFileInfo(target).absolutePath() +
           QStringLiteral("/.Vorla.app.%1-%2")
               .arg(QLatin1String(kind), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QString busyText(const QString& folder) {
    return QStringLiteral("Another installation is under way in ") + folder + QLatin1Char('.');
}

}  // namespace

FolderLock::FolderLock(const QString& folder) {
    m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}

QStringList leftoversBeside(const QString& target) {
    static const QRegularExpression names(QStringLiteral(
        "^\\.Vorla\\.app\\.(?:(?:new|old|failed)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
        "|(?:installing|old)\\.[0-9]+)$"));
    const QString folder = QFileInfo(target).absolutePath();
    QStringList found;
    if (target.isEmpty() || !QFileInfo(folder).isDir()) return found;
    const FolderLock lock(folder);
    if (!lock.held()) return found;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : entries) {
        if (!names.match(name).hasMatch()) continue;
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        found << path;
    }
    return found;
}

Result replace(const QString& target, const QString& newBundle, const Ops& ops) {
    Result result;
    QString why;
    if (!validTarget(target, &why)) {
        result.error = why;
        return result;
    }
    const QString folder = QFileInfo(target).absolutePath();
    const FolderLock lock(folder);
    if (!lock.held()) {
        result.error = busyText(folder);
        return result;
    }
    const QString staging = besideTarget(target, "new");
    if (!copyTree(newBundle, staging, &result.error)) {
        QDir(staging).removeRecursively();
        return result;
    }
    if (ops.exchange(staging, target)) {
        // The staging path now holds the old copy.
        result.ok = true;
        result.oldCopy = staging;
        return result;
    }
    // No atomic exchange on this file system: two renames, undone on failure.
    const QString old = besideTarget(target, "old");
    if (!ops.rename(target, old)) {
        result.error = QStringLiteral("Could not move the installed copy aside.");
        QDir(staging).removeRecursively();
        return result;
    }
    if (!ops.rename(staging, target)) {
        const bool restored = ops.rename(old, target);
        qCWarning(lcUpdate) << "swap failed; old copy restored:" << restored;
        result.error = QStringLiteral("Could not put the new copy in place.");
        QDir(staging).removeRecursively();
        return result;
    }
    result.ok = true;
    result.oldCopy = old;
    return result;
}

Result placeNew(const QString& target, const QString& newBundle) {
    Result result;
    const QString folder = QFileInfo(target).absolutePath();
    struct stat st {};
    if (!QDir::isAbsolutePath(target) || QFileInfo(target).fileName() != QLatin1String("Vorla.app")) {
        result.error = QStringLiteral("not a Vorla.app path: ") + target;
        return result;
    }
    if (::lstat(QFile::encodeName(target).constData(), &st) == 0) {
        result.error = target + QStringLiteral(" exists already.");
        return result;
    }
    const FolderLock lock(folder);
    if (!lock.held()) {
        result.error = busyText(folder);
        return result;
    }
    const QString staging = besideTarget(target, "new");
    if (!copyTree(newBundle, staging, &result.error)) {
        QDir(staging).removeRecursively();
        return result;
    }
    // Never over something that appeared meanwhile.
    if (::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD,
                  QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
        result.error =
            QStringLiteral("Could not put the new copy in place: ") + QString::fromLocal8Bit(std::strerror(errno));
        QDir(staging).removeRecursively();
        return result;
    }
    result.ok = true;
    return result;
}

bool undo(const QString& target, const Result& done, const Ops& ops) {
    if (!done.ok || done.oldCopy.isEmpty()) return false;
    if (ops.exchange(done.oldCopy, target)) {
        QDir(done.oldCopy).removeRecursively();
        return true;
    }
    const QString failed = besideTarget(target, "failed");
    if (!ops.rename(target, failed)) return false;
    if (!ops.rename(done.oldCopy, target)) {
        ops.rename(failed, target);
        return false;
    }
    QDir(failed).removeRecursively();
    return true;
}

QString handOverScript() {
    // Paths arrive only as positional parameters and are always quoted.
    return QStringLiteral(
        "pid=\"$1\"; target=\"$2\"; old=\"$3\"; work=\"$4\"; package=\"$5\"; log=\"$6\"\n"
        "shift 6\n"
        "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.3; done\n"
        "[ -n \"$old\" ] && [ \"$old\" != \"$target\" ] && rm -rf -- \"$old\"\n"
        "[ -n \"$work\" ] && rm -rf -- \"$work\"\n"
        "[ -n \"$package\" ] && rm -f -- \"$package\"\n"
        "cd / || exit 1\n"
        "setsid \"$target/Contents/bin/vorla\" \"$@\" </dev/null >>\"$log\" 2>&1 &\n");
}

QStringList handOverArguments(qint64 pid, const QString& target, const QString& oldCopy, const QString& workDir,
                              const QString& packageFile, const QString& logFile,
                              const QStringList& relaunchArguments) {
    QStringList args{QStringLiteral("-c"),
                     handOverScript(),
                     QStringLiteral("vorla-handover"),
                     QString::number(pid),
                     target,
                     oldCopy,
                     workDir,
                     packageFile,
                     logFile.isEmpty() ? QStringLiteral("/dev/null") : logFile};
    args << relaunchArguments;
    return args;
}

}  // namespace Replacement
