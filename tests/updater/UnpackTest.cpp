#include "ZipWriter.h"
#include "updater/Replacement.h"
#include "updater/SafeUnpack.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Everything under `root`, relative, links not followed.
QStringList treeOf(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}
}  // namespace

TEST(SafeUnpack, UnpacksABundleWithSafeModesAndInnerLinks) {
    QTemporaryDir root;
    const QString zip = root.filePath("p.zip");
    ASSERT_TRUE(writeZip(zip, bundleEntries("sub/", "app.vorla.Vorla", "2.0")));
    QDir(root.path()).mkdir("work");
    QString why;
    ASSERT_TRUE(SafeUnpack::unpack(zip, root.filePath("work"), &why)) << why.toStdString();
    const QString bundle = SafeUnpack::findBundle(root.filePath("work"));
    EXPECT_EQ(bundle, root.filePath("work/sub/Vorla.app"));
    const QFileInfo exe(bundle + "/Contents/bin/vorla");
    EXPECT_EQ(int(exe.permissions() & 0x7777), 0x7755);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(exe.filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "setuid dropped";
    ASSERT_EQ(::stat(QFile::encodeName(bundle + "/Contents/lib/libx.so.1").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(QFile::encodeName(bundle + "/Contents/lib").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(QFileInfo(bundle + "/Contents/lib/libx.so").symLinkTarget(), bundle + "/Contents/lib/libx.so.1");
}

TEST(SafeUnpack, RefusesHostilePackagesWithoutWritingOutside) {
    QTemporaryDir root;
    const QString outside = root.filePath("outside");
    struct Case {
        const char* name;
        QList<ZipEntry> extra;
        const char* why = nullptr;  // part of the reason, where it matters
    };
    const QList<Case> cases = {
        {"dot-dot", {{"../x", ZipEntry::Type::file, "evil"}}},
        {"dot-dot deep", {{"Vorla.app/../../x", ZipEntry::Type::file, "evil"}}},
        {"absolute", {{outside + "/abs", ZipEntry::Type::file, "evil"}}},
        {"absolute link", {{"Vorla.app/out", ZipEntry::Type::symlink, outside.toUtf8()}}},
        {"link out",
         {{"Vorla.app/out", ZipEntry::Type::symlink, "../../outside"},
          {"Vorla.app/out/evil", ZipEntry::Type::file, "evil"}}},
        {"hard link", {{"Vorla.app/hard", ZipEntry::Type::hardlink, (outside + "/target").toUtf8()}}},
        {"hard link inside", {{"Vorla.app/hard", ZipEntry::Type::hardlink, "Vorla.app/Contents/Info.json"}}},
        // Each text reads as a path inside Contents/lib; followed, "leak" is outside/target.
        {"links that climb", climbingLinks("", 3, "leak", "outside/target"), "link out of the package"},
    };
    QDir().mkpath(outside);
    QFile target(outside + "/target");
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("secret");
    target.close();
    for (const Case& c : cases) {
        QTemporaryDir work(root.filePath("caseXXXXXX"));
        const QString zip = work.filePath("p.zip");
        QList<ZipEntry> entries = c.extra;  // hostile entries first, so nothing is unpacked before them
        entries += bundleEntries("", "app.vorla.Vorla", "2.0");
        ASSERT_TRUE(writeZip(zip, entries)) << c.name;
        QDir(work.path()).mkdir("w");
        QString why;
        const bool unpacked = SafeUnpack::unpack(zip, work.filePath("w"), &why);
        if (QString(c.name).startsWith("hard link") && unpacked) {
            // A zip carries no hard link as such: it may arrive as a plain file, never as a link.
            for (const QString& f : treeOf(work.filePath("w"))) {
                struct stat st {};
                ::lstat(QFile::encodeName(work.filePath("w/" + f)).constData(), &st);
                EXPECT_TRUE(S_ISDIR(st.st_mode) || st.st_nlink == 1) << c.name << " " << f.toStdString();
            }
        } else {
            EXPECT_FALSE(unpacked) << c.name;
            if (c.why) { EXPECT_TRUE(why.contains(c.why)) << c.name << ": " << why.toStdString(); }
        }
        EXPECT_EQ(treeOf(outside), QStringList{"target"}) << c.name;
        EXPECT_FALSE(QFileInfo::exists(work.filePath("x"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(root.filePath("x"))) << c.name;
    }
}

TEST(SafeUnpack, RefusesDevicesAndFifos) {
    // libarchive writes no such zip entries; the mode bits of a zip made elsewhere can say so.
    QTemporaryDir root;
    for (const char* mode : {"0o010644", "0o020644", "0o060644", "0o140644"}) {
        const QString zip = root.filePath(QString("p%1.zip").arg(mode));
        const QString script = QString(
                                   "import zipfile,sys\n"
                                   "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                   "i=zipfile.ZipInfo('Vorla.app/odd'); i.create_system=3; i.external_attr=(%1)<<16\n"
                                   "z.writestr(i,'')\nz.close()\n")
                                   .arg(mode);
        ASSERT_EQ(QProcess::execute("/usr/bin/python3", {"-c", script, zip}), 0);
        const QString work = root.filePath(QString("w%1").arg(mode));
        QDir().mkpath(work);
        // Refused, or read as a plain file: never a special file on disk.
        if (SafeUnpack::unpack(zip, work)) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(work + "/Vorla.app/odd").constData(), &st), 0) << mode;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << mode;
        } else {
            EXPECT_FALSE(QFileInfo::exists(work + "/Vorla.app/odd")) << mode;
        }
    }
}

TEST(SafeUnpack, LimitsSizeAndEntryCount) {
    QTemporaryDir root;
    const QString zip = root.filePath("p.zip");
    ASSERT_TRUE(writeZip(zip, bundleEntries("", "app.vorla.Vorla", "2.0")));
    QDir(root.path()).mkdir("a");
    QDir(root.path()).mkdir("b");
    EXPECT_FALSE(SafeUnpack::unpack(zip, root.filePath("a"), nullptr, {1024, 5}));
    EXPECT_FALSE(SafeUnpack::unpack(zip, root.filePath("b"), nullptr, {10, 100}));
    EXPECT_TRUE(SafeUnpack::unpack(zip, root.filePath("b2"), nullptr) == false) << "missing work folder";
}

TEST(SafeUnpack, ALinkNamedVorlaAppIsNoBundle) {
    QTemporaryDir root;
    const QString zip = root.filePath("p.zip");
    QList<ZipEntry> entries = bundleEntries("real/", "app.vorla.Vorla", "2.0");
    entries.prepend({"Vorla.app", ZipEntry::Type::symlink, "real/Vorla.app"});
    ASSERT_TRUE(writeZip(zip, entries));
    QDir(root.path()).mkdir("w");
    ASSERT_TRUE(SafeUnpack::unpack(zip, root.filePath("w")));
    // The link is skipped; the real folder further down is the bundle.
    EXPECT_EQ(SafeUnpack::findBundle(root.filePath("w")), root.filePath("w/real/Vorla.app"));

    QList<ZipEntry> only = {{"Vorla.app", ZipEntry::Type::symlink, "elsewhere"},
                            {"elsewhere/Contents/Info.json", ZipEntry::Type::file, "{}"}};
    ASSERT_TRUE(writeZip(root.filePath("q.zip"), only));
    QDir(root.path()).mkdir("v");
    ASSERT_TRUE(SafeUnpack::unpack(root.filePath("q.zip"), root.filePath("v")));
    EXPECT_TRUE(SafeUnpack::findBundle(root.filePath("v")).isEmpty());
}

namespace {
void makeBundle(const QString& path, const QString& version) {
    QDir().mkpath(path + "/Contents/bin");
    QFile info(path + "/Contents/Info.json");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QStringLiteral(R"({"identifier":"app.vorla.Vorla","version":"%1"})").arg(version).toUtf8());
}
QString versionIn(const QString& bundle) {
    QFile f(bundle + "/Contents/Info.json");
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
}  // namespace

TEST(Replacement, ValidatesTheTarget) {
    QTemporaryDir root;
    makeBundle(root.filePath("opt/Vorla.app"), "1");
    makeBundle(root.filePath("opt/Other.app"), "1");
    QDir().mkpath(root.filePath("empty/Vorla.app"));
    QFile::link(root.filePath("opt/Vorla.app"), root.filePath("link/Vorla.app"));
    QDir().mkpath(root.filePath("link"));
    QFile::link(root.filePath("opt/Vorla.app"), root.filePath("link/Vorla.app"));
    EXPECT_TRUE(Replacement::validTarget(root.filePath("opt/Vorla.app")));
    for (const QString& bad : {QString(), QStringLiteral("opt/Vorla.app"), QStringLiteral("/"), QDir::homePath(),
                               root.filePath("opt/Other.app"), root.filePath("empty/Vorla.app"),
                               root.filePath("link/Vorla.app"), root.filePath("missing/Vorla.app")})
        EXPECT_FALSE(Replacement::validTarget(bad)) << bad.toStdString();
}

TEST(Replacement, SwapsAndRestoresWhenAStepFails) {
    QTemporaryDir root;
    const QString target = root.filePath("opt/Vorla.app");
    makeBundle(target, "1");
    makeBundle(root.filePath("new/Vorla.app"), "2");

    // Atomic exchange unavailable, and putting the new copy in place fails: the old one comes back.
    Replacement::Ops ops = Replacement::systemOps();
    int renames = 0;
    ops.exchange = [](const QString&, const QString&) { return false; };
    const auto realRename = Replacement::systemOps().rename;
    ops.rename = [&](const QString& from, const QString& to) { return ++renames == 2 ? false : realRename(from, to); };
    const Replacement::Result failed = Replacement::replace(target, root.filePath("new/Vorla.app"), ops);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_TRUE(versionIn(target).contains("\"1\""));
    EXPECT_EQ(QDir(root.filePath("opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Vorla.app"});

    // The real swap, then undone.
    const Replacement::Result done = Replacement::replace(target, root.filePath("new/Vorla.app"));
    ASSERT_TRUE(done.ok) << done.error.toStdString();
    EXPECT_TRUE(versionIn(target).contains("\"2\""));
    EXPECT_TRUE(versionIn(done.oldCopy).contains("\"1\""));
    EXPECT_EQ(QFileInfo(done.oldCopy).absolutePath(), root.filePath("opt"));
    EXPECT_TRUE(Replacement::undo(target, done));
    EXPECT_TRUE(versionIn(target).contains("\"1\""));
    EXPECT_EQ(QDir(root.filePath("opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Vorla.app"});
    // The new copy was copied, not moved.
    EXPECT_TRUE(versionIn(root.filePath("new/Vorla.app")).contains("\"2\""));
}
