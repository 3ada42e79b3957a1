#pragma once
// Packages that carry the build's real program `vorla` and an application
// library that does not load (text, empty, another library) or that was built
// as another version than the package's Info.json says. The program answers
// --version from Info.json alone, so only loading the library tells them
// apart from a sound package; each must be refused with `code`, and the
// installed copy stay as it was. The sound package beside them is the build
// itself, as the version it was built as.

#include "ZipWriter.h"
#include "platform/AppVersion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <link.h>

struct BadLibraryPackage {
    const char* name;
    QList<ZipEntry> entries;
    int code;      // Updater::errorText
    QString says;  // part of the reason given with it
};

// A bundle with the build's program and `library` as its application library.
inline QList<ZipEntry> bundleWithLibrary(const QByteArray& library, const QString& version, const QString& build) {
    QFile program(QCoreApplication::applicationDirPath() + "/vorla");
    if (!program.open(QIODevice::ReadOnly)) return {};
    QList<ZipEntry> entries = bundleEntries("", "app.vorla.Vorla", version, program.readAll());
    for (ZipEntry& e : entries) {
        if (e.path.endsWith("/Info.json"))
            e.data = QStringLiteral(R"({"identifier":"app.vorla.Vorla","version":"%1","build":"%2"})")
                         .arg(version, build)
                         .toUtf8();
        if (e.path.endsWith("/libvorla-application.so")) e.data = library;
    }
    return entries;
}

// The build's application library without its debugging information (as a
// package carries it: far smaller to zip); empty when it is not built.
inline QByteArray builtLibrary() {
    static const QByteArray bytes = [] {
        const QString built = QCoreApplication::applicationDirPath() + "/libvorla-application.so";
        QTemporaryDir dir;
        if (!QFileInfo(built).isFile() || !dir.isValid()) return QByteArray();
        const QString stripped = dir.filePath("lib.so");
        if (QProcess::execute("strip", {"--strip-debug", "-o", stripped, built}) != 0) return QByteArray();
        QFile f(stripped);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return bytes;
}

// The machine's zlib, as the loader finds it; empty when it has none.
inline QByteArray zlibBytes() {
    void* handle = ::dlopen("libz.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return {};
    link_map* map = nullptr;
    QByteArray bytes;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
        QFile f(QString::fromLocal8Bit(map->l_name));
        if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    }
    ::dlclose(handle);
    return bytes;
}

// The build packaged as what it is: installs.
inline QList<ZipEntry> soundBuildBundle() {
    return bundleWithLibrary(builtLibrary(), AppVersion::version(), AppVersion::build());
}

// Empty when the build's program or library, or the machine's zlib, is missing.
inline QList<BadLibraryPackage> badLibraryPackages() {
    const QByteArray built = builtLibrary();
    const QByteArray zlib = zlibBytes();
    if (built.isEmpty() || zlib.isEmpty() || !QFileInfo(QCoreApplication::applicationDirPath() + "/vorla").isFile())
        return {};
    return {
        {"a library that is text",
         bundleWithLibrary("This is a text file, long enough to be read as a header, and no library at all.\n",
                           AppVersion::version(), AppVersion::build()),
         8, "invalid ELF header"},
        {"an empty library", bundleWithLibrary("", AppVersion::version(), AppVersion::build()), 8, "file too short"},
        {"another library (zlib)", bundleWithLibrary(zlib, AppVersion::version(), AppVersion::build()), 8,
         "lacks vorla_application_version"},
        // The build's own library, in a package that says it is 9.0 build 2: the reason names what it was built as.
        {"a library of another version", bundleWithLibrary(built, "9.0", "2"), 9,
         QStringLiteral("Vorla %1 (build %2)").arg(AppVersion::version(), AppVersion::build())},
    };
}
