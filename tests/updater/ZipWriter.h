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

inline QList<ZipEntry> bundleEntries(const QString& prefix, const QString& identifier, const QString& version) {
    const QByteArray info = QStringLiteral(R"({"identifier":"%1","version":"%2","build":"2"})")
                                .arg(identifier, version)
                                .toUtf8();
    return {
        {prefix + "Vorla.app/", ZipEntry::Type::dir, {}, 0755},
        {prefix + "Vorla.app/Contents/", ZipEntry::Type::dir, {}, 0755},
        {prefix + "Vorla.app/Contents/Info.json", ZipEntry::Type::file, info, 0644},
        {prefix + "Vorla.app/Contents/bin/", ZipEntry::Type::dir, {}, 0755},
        // setuid in the package must not survive.
        {prefix + "Vorla.app/Contents/bin/vorla", ZipEntry::Type::file, "#!/bin/sh\necho \"new copy $*\"\n", 04755},
        {prefix + "Vorla.app/Contents/lib/", ZipEntry::Type::dir, {}, 0777},
        {prefix + "Vorla.app/Contents/lib/libx.so.1", ZipEntry::Type::file, "lib", 0666},
        {prefix + "Vorla.app/Contents/lib/libx.so", ZipEntry::Type::symlink, "libx.so.1", 0777},
    };
}
