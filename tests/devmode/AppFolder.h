#pragma once
// A temporary XDG data folder with desktop entries and the programs they run.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

struct AppFolder {
    QTemporaryDir dir;
    AppFolder() { QDir(dir.path()).mkpath("share/applications"); }
    QString data() const { return dir.path() + "/share"; }
    QString path(const QString& rel) const { return dir.path() + "/" + rel; }

    // An executable file; `text` may make it a script.
    QString program(const QString& rel, const QByteArray& text =
                                            "\x7f"
                                            "ELF") {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QFileInfo(p).canonicalFilePath();
    }
    QString entry(const QString& id, const QString& body) {
        const QString p = path("share/applications/" + id + ".desktop");
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body.toUtf8());
        return p;
    }
};
