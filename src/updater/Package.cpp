#include "updater/Package.h"

#include "platform/ApplicationLibrary.h"
#include "platform/Async.h"
#include "platform/Crypto.h"
#include "platform/Log.h"
#include "platform/Shell.h"
#include "updater/Replacement.h"
#include "updater/SafeUnpack.h"
#include "updater/Updater.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/statvfs.h>

namespace Package {

QString expectedDigest(const QByteArray& checksumFile) {
    // A tab or a carriage return does not split: "<digest>\r" is no digest.
    const QStringList tokens =
        QString::fromUtf8(checksumFile).split(QRegularExpression(QStringLiteral("[ \\n]")), Qt::SkipEmptyParts);
    return tokens.isEmpty() ? QString() : tokens.first().toLower();
}

Digest digestOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {{}, QStringLiteral("Could not read %1: %2").arg(path, f.errorString())};
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return {{}, QStringLiteral("Could not read %1: %2").arg(path, f.errorString())};
    return {Crypto::sha256Hex(Crypto::sha256(bytes)), {}};
}

Unpacked unpackAndCheck(const QString& package, const QString& workFolder, const QString& identifier) {
    Unpacked out;
    bool diskFailed = false;
    if (!SafeUnpack::unpack(package, workFolder, &out.why, {}, &diskFailed)) {
        out.code = diskFailed ? 0 : 2;
        return out;
    }
    auto refuse = [&out](const QString& why) {
        out.code = 3;
        out.why = why;
        return out;
    };
    const QString bundle = SafeUnpack::findBundle(workFolder);
    if (bundle.isEmpty()) return refuse(QStringLiteral("no Vorla.app"));
    const std::optional<AppVersion::BundleInfo> info = AppVersion::readBundleInfo(bundle);
    if (!info) return refuse(QStringLiteral("no readable Contents/Info.json"));
    if (info->identifier.isEmpty() || info->identifier != identifier)
        return refuse(QStringLiteral("identifier \"%1\"").arg(info->identifier));
    const QFileInfo program(bundle + QStringLiteral("/Contents/bin/vorla"));
    if (!program.isFile() || program.isSymLink()) return refuse(QStringLiteral("no program Contents/bin/vorla"));
    // The program answers --version without its application library, so the
    // library's presence is checked here (and its loading by answersAsItsVersion).
    const QFileInfo library(bundle + QStringLiteral("/Contents/bin/") + QLatin1String(ApplicationLibrary::fileName));
    if (!library.isFile() || library.isSymLink())
        return refuse(QStringLiteral("no application library Contents/bin/") +
                      QLatin1String(ApplicationLibrary::fileName));
    QString why;
    if (!SafeUnpack::linksStayInside(bundle, &why)) return refuse(why);
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(bundle).constData(), &fs) == 0 && (fs.f_flag & ST_NOEXEC)) {
        // The new program is tried before it replaces anything, and it cannot
        // run here: the folder is at fault, not the package.
        out.why = QStringLiteral(
                      "Programs may not run in %1 (mounted noexec), so the new version cannot be tried. "
                      "Set TMPDIR to another folder.")
                      .arg(QFileInfo(workFolder).absolutePath());
        return out;
    }
    return Unpacked{bundle, *info, 0, {}};
}

QCoro::Task<VersionAnswer> answersAsItsVersion(QString bundle, AppVersion::BundleInfo info, int timeoutMs) {
    const QString expected = QStringLiteral("Vorla %1 (build %2)").arg(info.version.trimmed(), info.build.trimmed());
    // What any Vorla's --version says, whatever its version.
    static const QRegularExpression aVersion(QStringLiteral("^Vorla .+ \\(build .+\\)$"));
    const QString program = bundle + QStringLiteral("/Contents/bin/vorla");
    // Started outside the awaiting expression: no temporary with a destructor lives across the suspension.
    // A package's program is not trusted to end cleanly: what it starts ends with it.
    QFuture<ShellRun> running =
        Async::run([program, timeoutMs] { return shellIsolated(program, {QStringLiteral("--version")}, timeoutMs); });
    ShellRun answer = co_await running;
    QString told = answer.output.trimmed();
    if (info.version.trimmed().isEmpty() || info.build.trimmed().isEmpty())
        co_return VersionAnswer{3, QStringLiteral("Info.json lacks a version or build")};
    if (!answer.started) co_return VersionAnswer{3, QStringLiteral("the program could not be started")};
    if (answer.timedOut)
        co_return VersionAnswer{
            6, QStringLiteral("the program timed out after %1 ms without telling its version").arg(timeoutMs)};
    if (told != expected)
        co_return VersionAnswer{
            aVersion.match(told).hasMatch() ? 7 : 3,
            QStringLiteral("the program answered \"%1\", not \"%2\"").arg(told.left(200), expected)};

    // The program answers --version from Info.json alone; the application
    // library it runs must load here, every symbol bound, and tell the same
    // version and build from what it was built as.
    running = Async::run([program, timeoutMs] {
        return shellIsolated(program, {QLatin1String(ApplicationLibrary::versionSwitch)}, timeoutMs);
    });
    answer = co_await running;
    told = answer.output.trimmed();
    if (answer.timedOut)
        co_return VersionAnswer{
            6,
            QStringLiteral("the application library timed out after %1 ms without telling its version").arg(timeoutMs)};
    if (told == expected) co_return VersionAnswer{};
    if (aVersion.match(told).hasMatch())
        co_return VersionAnswer{
            9, QStringLiteral("the application library was built as \"%1\", not \"%2\"").arg(told.left(200), expected)};
    const QString said = answer.errors.trimmed().isEmpty() ? told : answer.errors.trimmed();
    co_return VersionAnswer{8, QStringLiteral("the application library did not load: %1")
                                   .arg(said.isEmpty() ? QStringLiteral("it said nothing") : said.left(400))};
}

QCoro::Task<Installed> installFile(QString package, QString destDir) {
    QByteArray checksum;
    QString expected;
    Digest actual;
    QFuture<Digest> hashing;
    QFuture<Unpacked> unpacking;
    Unpacked unpacked;
    VersionAnswer told;
    QString target;
    Replacement::Result placed;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vorla-install-XXXXXX"));
    QFile sums(package + QStringLiteral(".sha256"));
    const QString identifier = AppVersion::identifier();

    if (!QFileInfo(package).isFile()) co_return Installed{false, QStringLiteral("No package at ") + package};
    if (!sums.open(QIODevice::ReadOnly))
        co_return Installed{false, QStringLiteral("%1 is missing: %2").arg(sums.fileName(), sums.errorString())};
    checksum = sums.read(64 * 1024);
    expected = expectedDigest(checksum);
    hashing = Async::run([package] { return digestOf(package); });
    actual = co_await hashing;
    if (!actual.error.isEmpty()) co_return Installed{false, actual.error};
    if (expected.isEmpty() || expected != actual.hex) co_return Installed{false, Updater::errorText(1)};

    if (!work.isValid())
        co_return Installed{false, QStringLiteral("Could not create a work folder: ") + work.errorString()};
    unpacking =
        Async::run([package, path = work.path(), identifier] { return unpackAndCheck(package, path, identifier); });
    unpacked = co_await unpacking;
    if (!unpacked.ok()) {
        qCWarning(lcUpdate) << "package refused:" << unpacked.why;
        co_return Installed{false, unpacked.code ? Updater::errorText(unpacked.code) + QStringLiteral(" (") +
                                                       unpacked.why + QLatin1Char(')')
                                                 : unpacked.why};
    }
    told = co_await answersAsItsVersion(unpacked.bundle, unpacked.info, versionTimeoutMs);
    if (!told.ok())
        co_return Installed{false, Updater::errorText(told.code) + QStringLiteral(" (") + told.why + QLatin1Char(')')};

    if (!QDir().mkpath(destDir)) co_return Installed{false, QStringLiteral("Could not create ") + destDir};
    target = QDir(QFileInfo(destDir).absoluteFilePath()).filePath(QStringLiteral("Vorla.app"));
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        QString why;
        if (!Replacement::validTarget(target, &why))
            co_return Installed{false, QStringLiteral("Not replacing %1: %2").arg(target, why)};
        placed = Replacement::replace(target, unpacked.bundle);
        // No hand-over here: the replaced copy goes at once. A Vorla still
        // running from it keeps its open files; its next start is the new copy.
        if (placed.ok) QDir(placed.oldCopy).removeRecursively();
    } else {
        placed = Replacement::placeNew(target, unpacked.bundle);
    }
    if (!placed.ok) co_return Installed{false, placed.error};
    co_return Installed{true, QStringLiteral("Installed ") + target};
}

}  // namespace Package
