#include "BadLibraries.h"
#include "HostilePackages.h"
#include "UpdaterTestSupport.h"
#include "platform/Crypto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// scripts/install.sh run as a user would, installing into `opt` under a
// temporary root, with a temporary folder of its own to check for leftovers.
// The Debian packages it checks are answered by a dpkg-query of the rig's
// own: every one installed unless setMissing() names it.
struct ScriptRig {
    QTemporaryDir root;
    QString buildDir = QCoreApplication::applicationDirPath();
    QString opt = root.filePath("opt");
    QString tmp = root.filePath("tmp");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    ScriptRig() {
        QDir().mkpath(tmp);
        QDir().mkpath(root.filePath("home"));
        env.insert("HOME", root.filePath("home"));
        env.insert("XDG_DATA_HOME", root.filePath("home/share"));
        env.insert("TMPDIR", tmp);
        env.insert("VORLA_INSTALL_DIR", opt);
        QDir().mkpath(root.filePath("bin"));
        env.insert("PATH", root.filePath("bin") + ":" + env.value("PATH"));
        setMissing({});
    }
    // dpkg-query -W -f='${Status}' PACKAGE answers as if `packages` were not installed.
    void setMissing(const QStringList& packages) const {
        const QString query = root.filePath("bin/dpkg-query");
        write(query, "#!/bin/sh\nfor p; do :; done\ncase \" " + packages.join(' ').toUtf8() +
                         " \" in *\" $p \"*) exit 1 ;; esac\nprintf 'install ok installed'\n");
        QFile::setPermissions(query, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool haveProgram() const { return QFileInfo(buildDir + "/vorla").isExecutable(); }

    // A copy of version 1.0 at opt/Vorla.app.
    void installOld() const { makeOld(opt + "/Vorla.app"); }
    static void makeOld(const QString& bundle) {
        QDir().mkpath(bundle + "/Contents/bin");
        write(bundle + "/Contents/Info.json", R"({"identifier":"app.vorla.Vorla","version":"1.0","build":"1"})");
        write(bundle + "/Contents/bin/vorla", "#!/bin/sh\necho old\n");
    }
    // The package as a file with its checksum file beside it (the digest unless given).
    QString package(const QString& name, const QList<ZipEntry>& entries, const QByteArray& checksum = {}) const {
        const QString path = root.filePath("packages/" + name + ".zip");
        QDir().mkpath(root.filePath("packages"));
        if (!writeZip(path, entries)) return {};
        const QByteArray digest = Crypto::sha256Hex(Crypto::sha256(readAll(path))).toUtf8();
        write(path + ".sha256", (checksum.isNull() ? digest : checksum) + "  " + name.toUtf8() + ".zip\n");
        return path;
    }
    Outcome install(const QString& package) const {
        return runIn(env, "/bin/bash",
                     {QStringLiteral(VORLA_SOURCE_DIR) + "/scripts/install.sh", "--from", buildDir, package});
    }
    // What install.sh runs, run by hand.
    Outcome installPackage(const QString& package) const {
        return runIn(env, buildDir + "/vorla", {"--install-package", package, opt});
    }
    QString installedInfo() const { return QString::fromUtf8(readAll(opt + "/Vorla.app/Contents/Info.json")); }
    static QStringList entries(const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    static void write(const QString& path, const QByteArray& data) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(data);
    }
};

}  // namespace

TEST(InstallScript, RefusesEveryPackageTheUpdaterRefuses) {
    ScriptRig rig;
    if (!rig.haveProgram()) GTEST_SKIP() << "the vorla program is not built";
    struct Case {
        QString name;
        QList<ZipEntry> entries;
        int code;
        QByteArray checksum;
    };
    QList<Case> cases;
    for (const HostilePackage& p : hostilePackages(rig.tmp)) cases.append({p.name, p.entries, p.code, {}});
    cases.append({"checksum mismatch", bundleEntries("", "app.vorla.Vorla", "9.0"), 1, QByteArray(64, 'a')});
    rig.installOld();
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name.toStdString());
        const QString package = rig.package(QString::number(i), c.entries, c.checksum);
        ASSERT_FALSE(package.isEmpty());
        const Outcome out = rig.install(package);
        EXPECT_NE(out.code, 0);
        EXPECT_TRUE(out.out.contains(Updater::errorText(c.code))) << out.out.toStdString();
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\""));
        EXPECT_EQ(ScriptRig::entries(rig.opt), QStringList{"Vorla.app"});
        EXPECT_EQ(ScriptRig::entries(rig.tmp), QStringList());
        EXPECT_FALSE(QFileInfo::exists(rig.root.filePath("home/share/applications/vorla.desktop")));
    }
    // A sound package goes in, over the old copy and then into an empty folder.
    for (bool over : {true, false}) {
        SCOPED_TRACE(over ? "over the old copy" : "first installation");
        if (!over) QDir(rig.opt).removeRecursively();
        const Outcome out = rig.install(rig.package("good", bundleEntries("", "app.vorla.Vorla", "9.0")));
        ASSERT_EQ(out.code, 0) << out.out.toStdString();
        EXPECT_TRUE(rig.installedInfo().contains("\"9.0\""));
        EXPECT_EQ(ScriptRig::entries(rig.opt), QStringList{"Vorla.app"});
        EXPECT_EQ(ScriptRig::entries(rig.tmp), QStringList());
        EXPECT_TRUE(readAll(rig.root.filePath("home/share/applications/vorla.desktop")).contains("Contents/bin/vorla"));
    }
}

// A package whose library does not load, or was built as another version,
// passes every other check: refused through install.sh and through
// vorla --install-package alike, saying why, with the copy left as it was.
// The build itself, packaged as what it is, installs and its library loads.
TEST(InstallScript, RefusesALibraryThatDoesNotLoadOrIsAnotherVersion) {
    ScriptRig rig;
    const QList<BadLibraryPackage> cases = badLibraryPackages();
    if (!rig.haveProgram() || cases.isEmpty())
        GTEST_SKIP() << "the vorla program or its library is not built, or there is no zlib";
    struct Way {
        const char* name;
        Outcome (ScriptRig::*run)(const QString&) const;
    };
    const Way ways[] = {{"install.sh", &ScriptRig::install}, {"vorla --install-package", &ScriptRig::installPackage}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        QDir(rig.opt).removeRecursively();
        rig.installOld();
        for (int i = 0; i < cases.size(); ++i) {
            const BadLibraryPackage& c = cases[i];
            SCOPED_TRACE(c.name);
            const QString package = rig.package(QString::number(i), c.entries);
            ASSERT_FALSE(package.isEmpty());
            const Outcome out = (rig.*way.run)(package);
            EXPECT_NE(out.code, 0);
            EXPECT_TRUE(out.out.contains(Updater::errorText(c.code))) << out.out.toStdString();
            EXPECT_TRUE(out.out.contains(c.says)) << out.out.toStdString();
            EXPECT_FALSE(out.out.contains("Installed")) << out.out.toStdString();
            EXPECT_TRUE(rig.installedInfo().contains("\"1.0\""));
            EXPECT_EQ(ScriptRig::entries(rig.opt), QStringList{"Vorla.app"});
            EXPECT_EQ(ScriptRig::entries(rig.tmp), QStringList());
            EXPECT_FALSE(QFileInfo::exists(rig.root.filePath("home/share/applications/vorla.desktop")));
        }
        const Outcome out = (rig.*way.run)(rig.package("sound", soundBuildBundle()));
        ASSERT_EQ(out.code, 0) << out.out.toStdString();
        EXPECT_TRUE(out.out.contains("Installed " + rig.opt + "/Vorla.app")) << out.out.toStdString();
        const QString line = QStringLiteral("Vorla %1 (build %2)\n").arg(AppVersion::version(), AppVersion::build());
        EXPECT_EQ(runIn(rig.env, rig.opt + "/Vorla.app/Contents/bin/vorla", {"--library-version"}).out, line);
        QFile::remove(rig.root.filePath("home/share/applications/vorla.desktop"));
    }
}

// A machine that lacks what Vorla needs to run is told which Debian packages
// to install, and how, before anything is installed.
TEST(InstallScript, NamesTheMissingRunPackagesAndInstallsNothing) {
    ScriptRig rig;
    if (!rig.haveProgram()) GTEST_SKIP() << "the vorla program is not built";
    rig.installOld();
    const QString package = rig.package("good", bundleEntries("", "app.vorla.Vorla", "9.0"));
    rig.setMissing({"fonts-material-design-icons-iconfont", "qt6-qpa-plugins"});
    const Outcome o = rig.install(package);
    EXPECT_NE(o.code, 0) << o.out.toStdString();
    EXPECT_TRUE(
        o.out.contains("needs these Debian packages to run: qt6-qpa-plugins fonts-material-design-icons-iconfont"))
        << o.out.toStdString();
    EXPECT_TRUE(
        o.out.contains("apt-get install --no-install-recommends qt6-qpa-plugins "
                       "fonts-material-design-icons-iconfont"))
        << o.out.toStdString();
    EXPECT_TRUE(rig.installedInfo().contains(R"("version":"1.0")")) << "the old copy was replaced";
    EXPECT_EQ(ScriptRig::entries(rig.tmp), QStringList());

    rig.setMissing({});
    const Outcome after = rig.install(package);
    EXPECT_EQ(after.code, 0) << after.out.toStdString();
    EXPECT_TRUE(rig.installedInfo().contains(R"("version":"9.0")")) << rig.installedInfo().toStdString();
}

// File systems that fail the installation: the copy stays as it was, nothing
// is left behind, and the message names the real cause. Each is a small
// tmpfs in a mount namespace of the script's own, so it goes away with it.
TEST(InstallScript, FailingFileSystemsLeaveTheCopyAndSayWhy) {
    ScriptRig rig;
    if (!rig.haveProgram()) GTEST_SKIP() << "the vorla program is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    QDir().mkpath(rig.opt);
    if (runIn(rig.env, "/usr/bin/unshare",
              {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$1\"", "sh", rig.opt})
            .code != 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs here (unshare -m, mount -t tmpfs)";

    QList<ZipEntry> large = bundleEntries("", "app.vorla.Vorla", "9.0");
    large.append({"Vorla.app/Contents/lib/zeros", ZipEntry::Type::file, QByteArray(1024 * 1024, '\0')});
    const QString package = rig.package("large", large);
    const QString old = rig.root.filePath("old/Vorla.app");
    ScriptRig::makeOld(old);
    struct Case {
        const char* name;
        const char* options;  // of the tmpfs
        QString mountedOn;
        QString says;
    };
    const Case cases[] = {
        {"full where the copy is installed", "size=256k", rig.opt, QString::fromLocal8Bit(std::strerror(ENOSPC))},
        {"a temporary folder where programs may not run", "noexec", rig.tmp, "(mounted noexec)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString script = QStringLiteral(
            "mount -t tmpfs -o \"$1\" tmpfs \"$2\" || exit 9\n"
            "cp -a \"$3\" \"$4/\"\n"
            "/bin/bash \"$5\" --from \"$6\" \"$7\"; echo \"exit=$?\"\n"
            "echo \"installed: $(ls -A \"$4\" | tr '\\n' ' ')\"\n"
            "echo \"temporary: $(ls -A \"$8\" | tr '\\n' ' ')\"\n"
            "cat \"$4/Vorla.app/Contents/Info.json\"\n");
        QDir(rig.opt).removeRecursively();
        QDir().mkpath(rig.opt);
        const Outcome out =
            runIn(rig.env, "/usr/bin/unshare",
                  {"-m", "/bin/sh", "-c", script, "sh", c.options, c.mountedOn, old, rig.opt,
                   QStringLiteral(VORLA_SOURCE_DIR) + "/scripts/install.sh", rig.buildDir, package, rig.tmp});
        EXPECT_TRUE(out.out.contains("exit=1\n")) << out.out.toStdString();
        EXPECT_TRUE(out.out.contains("installed: Vorla.app \n")) << out.out.toStdString();
        EXPECT_TRUE(out.out.contains("temporary: \n")) << out.out.toStdString();
        EXPECT_TRUE(out.out.contains("\"version\":\"1.0\"")) << out.out.toStdString();
        EXPECT_TRUE(out.out.contains(c.says)) << out.out.toStdString();
        EXPECT_FALSE(out.out.contains(Updater::errorText(3))) << out.out.toStdString();
    }
}
