#pragma once
// Builds zip packages for the tests with libarchive, including the entries a
// hostile package would carry (paths out of the folder, links, devices).

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

struct ZipEntry {
    enum class Type { file, dir, symlink, hardlink, fifo };
    QString path;
    Type type = Type::file;
    QByteArray data;  // file content, or the link's target
    int mode = 0644;
};

inline bool writeZip(const QString& zipPath, const QList<ZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(zipPath).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        switch (e.type) {
        case ZipEntry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.data.size());
            break;
        case ZipEntry::Type::dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ZipEntry::Type::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.constData());
            break;
        case ZipEntry::Type::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.constData());
            archive_entry_set_size(entry, 0);
            break;
        case ZipEntry::Type::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_entry_set_perm(entry, e.mode);
        if (archive_write_header(a, entry) < ARCHIVE_WARN) {
            ok = false;
            qWarning("zip entry %s: %s", qPrintable(e.path), archive_error_string(a));
        }
        if (e.type == ZipEntry::Type::file && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return ok;
}

// A program that answers "--version" as Vorla does, with the version and build
// of its Info.json, and "--library-version" as if its library were built so.
inline QByteArray programAnswering(const QString& version) {
    return QStringLiteral(
               "#!/bin/sh\ncase \"$1\" in --version|--library-version) echo 'Vorla %1 (build 2)' ;; "
               "*) echo \"new copy $*\" ;; esac\n")
        .arg(version)
        .toUtf8();
}

inline QList<ZipEntry> bundleEntries(const QString& prefix, const QString& identifier, const QString& version,
                                     const QByteArray& program = {}) {
    const QByteArray info =
        QStringLiteral(R"({"identifier":"%1","version":"%2","build":"2"})").arg(identifier, version).toUtf8();
    return {
        {prefix + "Vorla.app/", ZipEntry::Type::dir, {}, 0755},
        {prefix + "Vorla.app/Contents/", ZipEntry::Type::dir, {}, 0755},
        {prefix + "Vorla.app/Contents/Info.json", ZipEntry::Type::file, info, 0644},
        {prefix + "Vorla.app/Contents/bin/", ZipEntry::Type::dir, {}, 0755},
        // setuid in the package must not survive.
        {prefix + "Vorla.app/Contents/bin/vorla", ZipEntry::Type::file,
         program.isNull() ? programAnswering(version) : program, 04755},
        {prefix + "Vorla.app/Contents/bin/libvorla-application.so", ZipEntry::Type::file, "library", 0644},
        {prefix + "Vorla.app/Contents/lib/", ZipEntry::Type::dir, {}, 0777},
        {prefix + "Vorla.app/Contents/lib/libx.so.1", ZipEntry::Type::file, "lib", 0666},
        {prefix + "Vorla.app/Contents/lib/libx.so", ZipEntry::Type::symlink, "libx.so.1", 0777},
    };
}

// Links that each climb one level more than their text says: "up" leads to
// the bundle, "x1" (up/..) to the folder that holds it, "x2" one above that,
// and so on; `link` then leads to `rest` under "x<levels>". Every text reads
// as a path inside Contents/lib.
inline QList<ZipEntry> climbingLinks(const QString& prefix, int levels, const QString& link, const QByteArray& rest) {
    const QString lib = prefix + "Vorla.app/Contents/lib/";
    QList<ZipEntry> out{{lib + "up", ZipEntry::Type::symlink, "../..", 0777}};
    QString previous = "up";
    for (int i = 1; i <= levels; ++i) {
        const QString name = QStringLiteral("x%1").arg(i);
        out.append({lib + name, ZipEntry::Type::symlink, (previous + "/..").toUtf8(), 0777});
        previous = name;
    }
    out.append({lib + link, ZipEntry::Type::symlink, previous.toUtf8() + "/" + rest, 0777});
    return out;
}
