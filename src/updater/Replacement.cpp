#include "updater/Replacement.h"

#include "platform/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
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
            if (n < 0 || ::symlink(QByteArray(raw.constData(), n).constData(), QFile::encodeName(dest).constData()) != 0) {
                *error = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
        } else if (info.isDir()) {
            if (!QDir().mkpath(dest)) {
                *error = QStringLiteral("Could not create ") + dest;
                return false;
            }
        } else {
            QFile::remove(dest);
            if (!QFile::copy(info.filePath(), dest)) {
                *error = QStringLiteral("Could not copy ") + info.filePath();
                return false;
            }
            QFile::setPermissions(dest, info.permissions());
        }
    }
    return true;
}

QString besideTarget(const QString& target, const char* kind) {
    return QFileInfo(target).absolutePath() + QStringLiteral("/.Vorla.app.%1-%2")
                                                  .arg(QLatin1String(kind), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

}  // namespace

Result replace(const QString& target, const QString& newBundle, const Ops& ops) {
    Result result;
    QString why;
    if (!validTarget(target, &why)) {
        result.error = why;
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
                              const QString& packageFile, const QString& logFile, const QStringList& relaunchArguments) {
    QStringList args{QStringLiteral("-c"), handOverScript(), QStringLiteral("vorla-handover"), QString::number(pid),
                     target, oldCopy, workDir, packageFile, logFile.isEmpty() ? QStringLiteral("/dev/null") : logFile};
    args << relaunchArguments;
    return args;
}

}  // namespace Replacement
