#pragma once
// The version and build number of the running copy. The About card and the
// updater both ask here, so they never disagree.
//
// An installed copy is a folder `Vorla.app` holding `Contents/bin/vorla` and
// `Contents/Info.json` ("identifier", "version", "build"); it answers from that
// file, read afresh at each call. A build from source answers the project's
// CMake version and the build number given to CMake (VORLA_BUILD_NUMBER,
// default 1).

#include <QString>
#include <optional>

namespace AppVersion {
// "1.4.2"; "0.0.0" when neither the bundle nor the build carries a version.
QString version();
// "57"; "1" when neither carries a number.
QString build();
// The bundle identifier of this program ("app.vorla.Vorla" for a build from source).
QString identifier();

// What a bundle's Contents/Info.json says; a field that is absent or not a
// text is empty.
struct BundleInfo {
    QString identifier;
    QString version;
    QString build;
};
// None when the file cannot be read or is not a JSON object.
std::optional<BundleInfo> readBundleInfo(const QString& bundlePath);

// The installed `Vorla.app` this process runs from (its absolute path), or
// empty for a copy run from the build tree. `executable` defaults to this
// process's own program.
QString bundlePath(const QString& executable = QString());
}  // namespace AppVersion
