#pragma once
// What makes a downloaded update package fit to install, shared by the
// updater and the command line's installer (vorla --install-package), so that
// both refuse the same packages: the checksum, the safe unpacking, the bundle
// and its identifier, links that stay inside, and a program that really is
// this version of Vorla.

#include "platform/AppVersion.h"

#include <QCoroTask>
#include <QString>

namespace Package {

// The digest a checksum file announces: its first token, split at spaces and
// line feeds only, in lower case; empty when it has none.
QString expectedDigest(const QByteArray& checksumFile);

// The lower-case SHA-256 of a file's content, or why it could not be read.
struct Digest {
    QString hex;
    QString error;
};
Digest digestOf(const QString& path);

// The outcome of unpacking and checking a package.
struct Unpacked {
    QString bundle;  // the new Vorla.app, when it passed
    AppVersion::BundleInfo info;
    // When refused: 2 (not unpacked) or 3 (no valid bundle), with the reason
    // in `why` for the log; 0 with `why` set: the disk failed, and `why` is
    // the description the user sees.
    int code = 0;
    QString why;
    bool ok() const { return !bundle.isEmpty(); }
};
// Unpacks `package` into the existing folder `workFolder` and checks the
// first Vorla.app in it: Info.json names `identifier`, Contents/bin/vorla and
// the application library beside it (platform/ApplicationLibrary.h) are real
// files, and every link stays inside the bundle. A work folder where
// programs may not run (noexec) is a failure of the folder. Blocking: run it
// off the main thread.
Unpacked unpackAndCheck(const QString& package, const QString& workFolder, const QString& identifier);

// The bundle's own program, started without a shell with "--version", answers
// within `timeoutMs` with the version and build of the bundle's Info.json, as
// every Vorla does ("Vorla <version> (build <build>)"); then, started with
// "--library-version", it loads its application library, which tells the same
// line from what it was built as (platform/ApplicationLibrary.h).
struct VersionAnswer {
    // The error code the user is told (Updater::errorText); 0 when it answered as its version.
    int code = 0;
    QString why;  // for the log
    bool ok() const { return code == 0; }
};
// Code 3 for a bundle without a version, a program that does not start or
// that answers something other than a Vorla's version; 6 for one that tells
// nothing in time; 7 for one that tells another version or build; 8 for an
// application library that does not load or is not Vorla's (`why` has what
// the loader said); 9 for a library built as another version or build.
QCoro::Task<VersionAnswer> answersAsItsVersion(QString bundle, AppVersion::BundleInfo info, int timeoutMs);
inline constexpr int versionTimeoutMs = 10000;

// The command line's installation of a package file: PACKAGE.sha256 must lie
// beside it; the package passes every check above; then Vorla.app in
// `destDir` is replaced (or created) through a staging copy beside it, and the
// replaced copy removed. `message` is "Installed <path>" or what failed.
struct Installed {
    bool ok = false;
    QString message;
};
QCoro::Task<Installed> installFile(QString package, QString destDir);

}  // namespace Package
