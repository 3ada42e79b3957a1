#include "UpdaterTestSupport.h"
#include "ZipWriter.h"
#include "platform/Crypto.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Kind = Updater::State::Kind;

namespace {

// A machine for one installation: an installed copy, a temporary folder for
// the updater's items, the fake host, and a stand-in process for the hand-over
// to wait for.
struct InstallRig {
    QTemporaryDir root;
    FakeReleaseHost host;
    Updater u;
    QString target;
    QStringList revealed;
    QProcess waiter;

    QByteArray savedTmp = qgetenv("TMPDIR");
    bool handedOver = false;

    InstallRig() {
        useHost(host);
        QObject::connect(&u, &Updater::quitRequested, [this] { handedOver = true; });
        QDir().mkpath(root.filePath("tmp"));
        qputenv("TMPDIR", root.filePath("tmp").toUtf8());
        target = root.filePath("opt/Vorla.app");
        QDir().mkpath(target + "/Contents/bin");
        writeFile(target + "/Contents/Info.json", R"({"identifier":"app.vorla.Vorla","version":"1.0","build":"1"})");
        writeFile(target + "/Contents/bin/vorla", "#!/bin/sh\necho old\n");
        u.setBundlePath(target);
        u.setRunningIdentifier("app.vorla.Vorla");
        u.setRevealer([this](const QString& p) { revealed << p; });
        waiter.start("/bin/sleep", {"60"});
        waiter.waitForStarted();
        u.setHandOver(waiter.processId(), {"relaunched"}, root.filePath("relaunch.log"));
    }
    ~InstallRig() {
        waiter.kill();
        waiter.waitForFinished();
        // A started hand-over finishes before its folders go away.
        if (handedOver) waitUntil([this] { return QFileInfo::exists(root.filePath("relaunch.log")); }, 20000);
        qputenv("TMPDIR", savedTmp);
    }

    static void writeFile(const QString& path, const QByteArray& data) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }

    // Serves a package and, unless `checksum` is null, its checksum file; then queries and installs.
    void offer(const QByteArray& package, const std::optional<QByteArray>& checksum, int checksumStatus = 200) {
        host.set("/dl/Vorla-9.0-update.zip", 200, package);
        QList<QPair<QString, QString>> assets{{"Vorla-9.0-update.zip", host.url("/dl/Vorla-9.0-update.zip")}};
        if (checksum) {
            host.set("/dl/Vorla-9.0-update.zip.sha256", checksumStatus, *checksum);
            assets.append({"Vorla-9.0-update.zip.sha256", host.url("/dl/Vorla-9.0-update.zip.sha256")});
        }
        host.set(kReleasesPath, 200, releasesJson({{"9.0", false, false, assets}}));
    }
    void run() {
        QCoro::waitFor(u.check(false));
        ASSERT_EQ(u.state().kind, Kind::available);
        QCoro::waitFor(u.install());
    }
    QString installedInfo() const {
        QFile f(target + "/Contents/Info.json");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    // Every path under the rig but the temporary folder.
    QStringList outsideTmp() const {
        QStringList out;
        QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = QDir(root.path()).relativeFilePath(it.next());
            if (!rel.startsWith("tmp/") && rel != "tmp") out << rel;
        }
        out.sort();
        return out;
    }
};

QByteArray zipBytes(const QList<ZipEntry>& entries) {
    QTemporaryDir d;
    const QString path = d.filePath("p.zip");
    if (!writeZip(path, entries)) return {};
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray digestOf(const QByteArray& bytes) { return Crypto::sha256Hex(Crypto::sha256(bytes)).toUtf8(); }

}  // namespace

TEST(UpdaterInstall, VerifiedPackageReplacesTheCopyAndRelaunchesIt) {
    InstallRig rig;
    const QByteArray package = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0"));
    // Upper-case digest, two spaces and the file name, as sha256sum writes it.
    rig.offer(package, digestOf(package).toUpper() + "  Vorla-9.0-update.zip\n");
    // The package's address moves once, on the same allowed host.
    rig.host.set("/cdn/p.zip", 200, package);
    rig.host.redirect("/dl/Vorla-9.0-update.zip", rig.host.url("/cdn/p.zip"));
    QSignalSpy quit(&rig.u, &Updater::quitRequested);
    rig.run();
    EXPECT_EQ(rig.u.state().kind, Kind::installing) << rig.u.state().text.toStdString();
    ASSERT_EQ(quit.count(), 1);
    EXPECT_TRUE(rig.installedInfo().contains("\"9.0\""));
    EXPECT_EQ(rig.host.hits("/cdn/p.zip"), 1);

    // The hand-over waits for the process, then tidies up and starts the new copy.
    EXPECT_TRUE(QFileInfo::exists(rig.u.lastWorkFolder()));
    rig.waiter.kill();
    rig.waiter.waitForFinished();
    ASSERT_TRUE(waitUntil([&] {
        QFile log(rig.root.filePath("relaunch.log"));
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("new copy relaunched");
    }, 20000));
    EXPECT_TRUE(waitUntil([&] {
        return !QFileInfo::exists(rig.u.lastWorkFolder()) && !QFileInfo::exists(rig.u.lastPackageFile())
               && QDir(rig.root.filePath("opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                      == QStringList{"Vorla.app"};
    }, 20000));
}

TEST(UpdaterInstall, ChecksumIsRequiredAndMustMatch) {
    const QByteArray package = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0"));
    struct Case {
        const char* name;
        std::optional<QByteArray> checksum;
        int status;
    };
    const Case cases[] = {
        {"mismatch", QByteArray(64, 'a') + "  Vorla-9.0-update.zip\n", 200},
        {"absent", std::nullopt, 200},
        {"checksum file not found", digestOf(package), 404},
        {"carriage return stays in the token", digestOf(package) + "\r\n", 200},
        {"empty", QByteArray(), 200},
    };
    for (const Case& c : cases) {
        InstallRig rig;
        rig.offer(package, c.checksum, c.status);
        rig.run();
        EXPECT_EQ(rig.u.state(), Updater::State::error("Checksum mismatch. Update rejected.")) << c.name;
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\"")) << c.name;
        if (!c.checksum) { EXPECT_EQ(rig.host.hits("/dl/Vorla-9.0-update.zip"), 0) << "nothing fetched without a checksum"; }
    }
}

TEST(UpdaterInstall, DownloadsOnlyFromAllowedHosts) {
    const QByteArray package = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0"));
    struct Case {
        const char* name;
        QString packageHop;   // where the package's address redirects; empty: no redirect
        QString checksumHop;  // the same for the checksum
    };
    FakeReleaseHost other;  // a second loopback host that is not on the list
    const QString otherUrl = QStringLiteral("http://localhost:%1/p.zip").arg(QUrl(other.base()).port());
    const Case cases[] = {
        {"package to another host", otherUrl, {}},
        {"package to an https look-alike", "https://evil127.0.0.1.example/p.zip", {}},
        {"checksum to another host", {}, otherUrl},
    };
    for (const Case& c : cases) {
        InstallRig rig;
        rig.offer(package, digestOf(package));
        if (!c.packageHop.isEmpty()) rig.host.redirect("/dl/Vorla-9.0-update.zip", c.packageHop);
        if (!c.checksumHop.isEmpty()) rig.host.redirect("/dl/Vorla-9.0-update.zip.sha256", c.checksumHop);
        rig.run();
        EXPECT_EQ(rig.u.state(), Updater::State::error("Unexpected download host.")) << c.name;
        EXPECT_TRUE(other.paths().isEmpty()) << c.name;
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\"")) << c.name;
    }
    // An address that is not allowed in the first place is never asked.
    InstallRig rig;
    rig.host.set(kReleasesPath, 200,
                 releasesJson({{"9.0", false, false,
                                {{"Vorla-update.zip", otherUrl}, {"Vorla-update.zip.sha256", otherUrl + ".sha256"}}}}));
    rig.run();
    EXPECT_EQ(rig.u.state(), Updater::State::error("Unexpected download host."));
    EXPECT_TRUE(other.paths().isEmpty());
    rig.host.set(kReleasesPath, 200, releasesJson({{"9.0", false, false, {{"notes.txt", rig.host.url("/n")}}}}));
    rig.run();
    EXPECT_EQ(rig.u.state(), Updater::State::error("This release has no .zip update package."));
}

TEST(UpdaterInstall, RefusesBadPackagesAndLeavesTheCopyAlone) {
    struct Case {
        const char* name;
        QList<ZipEntry> entries;
        const char* error;
    };
    QList<ZipEntry> linkApp = bundleEntries("real/", "app.vorla.Vorla", "9.0");
    linkApp.prepend({"Vorla.app", ZipEntry::Type::symlink, "real/Vorla.app/../Vorla.app"});
    QList<ZipEntry> linkOnly{{"elsewhere/Contents/Info.json", ZipEntry::Type::file,
                              R"({"identifier":"app.vorla.Vorla","version":"9.0"})"},
                             {"Vorla.app", ZipEntry::Type::symlink, "elsewhere"}};
    QList<ZipEntry> dotdot{{"../x", ZipEntry::Type::file, "evil"}};
    dotdot += bundleEntries("", "app.vorla.Vorla", "9.0");
    QList<ZipEntry> linkOut{{"Vorla.app/out", ZipEntry::Type::symlink, "../../../../opt"},
                            {"Vorla.app/out/evil", ZipEntry::Type::file, "evil"}};
    // Inside the work folder, but not inside the bundle that gets copied beside the installed one.
    QList<ZipEntry> linkBeside = bundleEntries("", "app.vorla.Vorla", "9.0");
    linkBeside.append({"Vorla.app/Contents/lib/up", ZipEntry::Type::symlink, "../../../x"});
    QList<ZipEntry> noBinary = bundleEntries("", "app.vorla.Vorla", "9.0");
    noBinary.removeIf([](const ZipEntry& e) { return e.path.endsWith("bin/vorla"); });
    const QList<Case> cases = {
        {"another identifier", bundleEntries("", "org.example.Other", "9.0"),
         "The package does not contain a valid Vorla.app."},
        {"no identifier", bundleEntries("", "", "9.0"), "The package does not contain a valid Vorla.app."},
        {"link beside the bundle", linkBeside, "The package does not contain a valid Vorla.app."},
        {"no program", noBinary, "The package does not contain a valid Vorla.app."},
        {"no bundle", {{"README", ZipEntry::Type::file, "hi"}}, "The package does not contain a valid Vorla.app."},
        {"Vorla.app is a link", linkOnly, "The package does not contain a valid Vorla.app."},
        {"dot-dot", dotdot, "Could not unpack the update."},
        {"link out", linkOut, "Could not unpack the update."},
    };
    for (const Case& c : cases) {
        InstallRig rig;
        const QStringList before = rig.outsideTmp();
        const QByteArray package = zipBytes(c.entries);
        ASSERT_FALSE(package.isEmpty()) << c.name;
        rig.offer(package, digestOf(package));
        rig.run();
        EXPECT_EQ(rig.u.state(), Updater::State::error(c.error)) << c.name << ": " << rig.u.state().text.toStdString();
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\"")) << c.name;
        EXPECT_EQ(rig.outsideTmp(), before) << c.name;
    }
    // A link named Vorla.app beside a real folder deeper down: the real one is the bundle.
    InstallRig rig;
    const QByteArray package = zipBytes(linkApp);
    rig.offer(package, digestOf(package));
    rig.run();
    EXPECT_EQ(rig.u.state().kind, Kind::installing) << rig.u.state().text.toStdString();
}

TEST(UpdaterInstall, ACopyThatCannotBeReplacedShowsTheNewOneAndKeepsIt) {
    const QByteArray package = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0"));
    for (const char* where : {"build tree", "not a bundle"}) {
        InstallRig rig;
        rig.u.setBundlePath(QString::fromLatin1(where) == "build tree" ? QString() : rig.root.filePath("opt"));
        rig.offer(package, digestOf(package));
        QSignalSpy quit(&rig.u, &Updater::quitRequested);
        rig.run();
        EXPECT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(4))) << where;
        ASSERT_EQ(rig.revealed.size(), 1) << where;
        EXPECT_TRUE(rig.revealed.first().startsWith(rig.u.lastWorkFolder())) << where;
        EXPECT_TRUE(rig.revealed.first().endsWith("/Vorla.app")) << where;
        EXPECT_TRUE(QFileInfo::exists(rig.revealed.first() + "/Contents/Info.json")) << where;
        EXPECT_TRUE(QFileInfo::exists(rig.u.lastPackageFile())) << where;
        EXPECT_EQ(quit.count(), 0);
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\""));
    }
    // A folder the process may not write to (not testable as root, who may write anywhere).
    if (::geteuid() != 0) {
        InstallRig rig;
        rig.offer(package, digestOf(package));
        QFile::setPermissions(rig.root.filePath("opt"), QFile::ReadOwner | QFile::ExeOwner);
        rig.run();
        QFile::setPermissions(rig.root.filePath("opt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(4)));
    }
}

TEST(UpdaterInstall, AutomaticInstallFollowsAnAvailableRelease) {
    InstallRig rig;
    const QByteArray package = zipBytes(bundleEntries("", "org.example.Other", "9.0"));
    rig.offer(package, digestOf(package));
    rig.u.setAutoInstall(true);
    QCoro::waitFor(rig.u.check(true));
    // It went on to install (and was refused for the identifier).
    EXPECT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(3)));
    EXPECT_EQ(rig.host.hits("/dl/Vorla-9.0-update.zip"), 1);
}

TEST(UpdaterInstall, ProgressFollowsTheAnnouncedLengthOnly) {
    const QByteArray package = zipBytes(bundleEntries("", "org.example.Other", "9.0"));
    for (bool announced : {true, false}) {
        InstallRig rig;
        rig.offer(package, digestOf(package));
        rig.host.set("/dl/Vorla-9.0-update.zip", FakeReleaseHost::Answer{200, package, {}, announced});
        QList<double> fractions;
        QObject::connect(&rig.u, &Updater::changed, [&] {
            if (rig.u.state().kind == Kind::downloading) fractions << rig.u.state().fraction;
        });
        rig.run();
        ASSERT_FALSE(fractions.isEmpty());
        EXPECT_EQ(fractions.first(), 0.0);
        if (announced) EXPECT_EQ(fractions.last(), 1.0);
        else EXPECT_EQ(fractions, QList<double>{0.0}) << "no length, no progress";
        // Downloaded either way (refused later for the identifier).
        EXPECT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(3)));
    }
}
