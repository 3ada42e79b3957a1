#pragma once
// Packages that must never be installed, with the error code each is refused
// with (2: not unpacked, 3: no valid Vorla.app, 7: its program tells another
// version). The updater and the command line's installer are both checked
// against all of them.

#include "ZipWriter.h"

#include <QDir>

struct HostilePackage {
    const char* name;
    QList<ZipEntry> entries;
    int code;
};

// `folder`: where the work folder is made, so that climbing links can be
// given enough levels to reach "/".
inline QList<HostilePackage> hostilePackages(const QString& folder) {
    const QString id = QStringLiteral("app.vorla.Vorla");
    const int depth = int(QDir::cleanPath(QDir(folder).canonicalPath()).count(QLatin1Char('/'))) + 2;

    QList<ZipEntry> linkOnly{
        {"elsewhere/Contents/Info.json", ZipEntry::Type::file, R"({"identifier":"app.vorla.Vorla","version":"9.0"})"},
        {"Vorla.app", ZipEntry::Type::symlink, "elsewhere"}};
    QList<ZipEntry> dotdot{{"../x", ZipEntry::Type::file, "evil"}};
    dotdot += bundleEntries("", id, "9.0");
    QList<ZipEntry> linkOut{{"Vorla.app/out", ZipEntry::Type::symlink, "../../../../opt"},
                            {"Vorla.app/out/evil", ZipEntry::Type::file, "evil"}};
    // Inside the work folder, but not inside the bundle that gets copied beside the installed one.
    QList<ZipEntry> linkBeside = bundleEntries("", id, "9.0");
    linkBeside.append({"Vorla.app/Contents/lib/up", ZipEntry::Type::symlink, "../../../x"});
    // Each text stays inside; followed, the last one is /etc/passwd.
    QList<ZipEntry> climbOut = bundleEntries("", id, "9.0") + climbingLinks("", depth, "passwd", "etc/passwd");
    // Followed, the last one is a file beside the bundle: inside the work folder only.
    QList<ZipEntry> climbBeside = bundleEntries("", id, "9.0") + climbingLinks("", 1, "beside", "other");
    climbBeside.append({"other", ZipEntry::Type::file, "beside"});
    QList<ZipEntry> noBinary = bundleEntries("", id, "9.0");
    noBinary.removeIf([](const ZipEntry& e) { return e.path.endsWith("bin/vorla"); });
    // The program answers its version without the application it loads: the library is checked on its own.
    QList<ZipEntry> noLibrary = bundleEntries("", id, "9.0");
    noLibrary.removeIf([](const ZipEntry& e) { return e.path.endsWith("bin/libvorla-application.so"); });
    QList<ZipEntry> libraryLink = noLibrary;
    libraryLink.append({"Vorla.app/Contents/bin/libvorla-application.so", ZipEntry::Type::symlink, "../lib/libx.so"});
    QList<ZipEntry> notRunnable = bundleEntries("", id, "9.0");
    for (ZipEntry& e : notRunnable)
        if (e.path.endsWith("bin/vorla")) e.mode = 0644;

    return {
        {"another identifier", bundleEntries("", "org.example.Other", "9.0"), 3},
        {"no identifier", bundleEntries("", "", "9.0"), 3},
        {"link beside the bundle", linkBeside, 3},
        {"links that climb out of the bundle", climbBeside, 3},
        {"no program", noBinary, 3},
        {"no application library", noLibrary, 3},
        {"an application library that is a link", libraryLink, 3},
        {"a program that is not Vorla", bundleEntries("", id, "9.0", "#!/bin/sh\necho hello\n"), 3},
        {"a program of another version", bundleEntries("", id, "9.0", programAnswering("8.0")), 7},
        {"a program that cannot run", notRunnable, 3},
        {"no bundle", {{"README", ZipEntry::Type::file, "hi"}}, 3},
        {"Vorla.app is a link", linkOnly, 3},
        {"dot-dot", dotdot, 2},
        {"link out", linkOut, 2},
        {"links that climb out to /etc/passwd", climbOut, 2},
    };
}
