#include "BadLibraries.h"
#include "HostilePackages.h"
#include "LogCapture.h"
#include "UpdaterTestSupport.h"
#include "platform/Crypto.h"
#include "ui/Lang.h"
#include "updater/Replacement.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using Kind = Updater::State::Kind;

namespace {

// A machine for one installation: an installed copy, a temporary folder for
// the updater's items, the fake host, and a stand-in process for the hand-over
// to wait for.
struct InstallRig {
    QTemporaryDir root;
    FakeReleaseHost host;
    Updater u{Defaults::shared()};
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
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile log(rig.root.filePath("relaunch.log"));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("new copy relaunched");
        },
        20000));
    EXPECT_TRUE(waitUntil(
        [&] {
            return !QFileInfo::exists(rig.u.lastWorkFolder()) && !QFileInfo::exists(rig.u.lastPackageFile()) &&
                   QDir(rig.root.filePath("opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ==
                       QStringList{"Vorla.app"};
        },
        20000));
}

TEST(UpdaterInstall, ChecksumIsRequiredAndMustMatch) {
    const QByteArray package = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0"));
    struct Case {
        const char* name;
        std::optional<QByteArray> checksum;
        int status;
        const char* says;
    };
    const char* mismatch = "Checksum mismatch. Update rejected.";
    const Case cases[] = {
        {"mismatch", QByteArray(64, 'a') + "  Vorla-9.0-update.zip\n", 200, mismatch},
        // Nothing to mismatch: the release itself lacks what vouches for it.
        {"absent", std::nullopt, 200, "This release has no .sha256 checksum file. Update rejected."},
        {"checksum file not found", digestOf(package), 404, mismatch},
        {"carriage return stays in the token", digestOf(package) + "\r\n", 200, mismatch},
        {"empty", QByteArray(), 200, mismatch},
    };
    for (const Case& c : cases) {
        InstallRig rig;
        rig.offer(package, c.checksum, c.status);
        rig.run();
        EXPECT_EQ(rig.u.state(), Updater::State::error(c.says)) << c.name;
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\"")) << c.name;
        if (!c.checksum) {
            EXPECT_EQ(rig.host.hits("/dl/Vorla-9.0-update.zip"), 0) << "nothing fetched without a checksum";
        }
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
                 releasesJson({{"9.0",
                                false,
                                false,
                                {{"Vorla-update.zip", otherUrl}, {"Vorla-update.zip.sha256", otherUrl + ".sha256"}}}}));
    rig.run();
    EXPECT_EQ(rig.u.state(), Updater::State::error("Unexpected download host."));
    EXPECT_TRUE(other.paths().isEmpty());
    rig.host.set(kReleasesPath, 200, releasesJson({{"9.0", false, false, {{"notes.txt", rig.host.url("/n")}}}}));
    rig.run();
    EXPECT_EQ(rig.u.state(), Updater::State::error("This release has no .zip update package."));
}

TEST(UpdaterInstall, RefusesBadPackagesAndLeavesTheCopyAlone) {
    QList<HostilePackage> cases;
    {
        InstallRig probe;  // where the rigs' work folders go
        cases = hostilePackages(probe.root.filePath("tmp"));
    }
    // Started, it never answers: refused once its time is up, saying so.
    cases.append(
        {"a program that hangs", bundleEntries("", "app.vorla.Vorla", "9.0", "#!/bin/sh\nexec sleep 60\n"), 6});
    for (const HostilePackage& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRig rig;
        rig.u.setVersionTimeout(500);
        const QStringList before = rig.outsideTmp();
        const QByteArray package = zipBytes(c.entries);
        ASSERT_FALSE(package.isEmpty());
        rig.offer(package, digestOf(package));
        rig.run();
        EXPECT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(c.code))) << rig.u.state().text.toStdString();
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\""));
        EXPECT_EQ(rig.outsideTmp(), before);
    }
    QList<ZipEntry> linkApp = bundleEntries("real/", "app.vorla.Vorla", "9.0");
    linkApp.prepend({"Vorla.app", ZipEntry::Type::symlink, "real/Vorla.app/../Vorla.app"});
    // A link named Vorla.app beside a real folder deeper down: the real one is the bundle.
    InstallRig rig;
    const QByteArray package = zipBytes(linkApp);
    rig.offer(package, digestOf(package));
    rig.run();
    EXPECT_EQ(rig.u.state().kind, Kind::installing) << rig.u.state().text.toStdString();
}

// The program answers --version from Info.json without its library: only
// loading the library shows that it does not load or is another version's.
// Refused before anything is swapped, with no hand-over; the build itself,
// packaged as what it is, goes in and its relaunch loads.
TEST(UpdaterInstall, ALibraryThatDoesNotLoadOrIsAnotherVersionNeverReplacesTheCopy) {
    const QList<BadLibraryPackage> cases = badLibraryPackages();
    if (cases.isEmpty()) GTEST_SKIP() << "the vorla program or its library is not built, or there is no zlib";
    for (const BadLibraryPackage& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRig rig;
        const QStringList before = rig.outsideTmp();
        const QByteArray package = zipBytes(c.entries);
        ASSERT_FALSE(package.isEmpty());
        rig.offer(package, digestOf(package));
        LogCapture log("vorla.update");
        rig.run();
        EXPECT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(c.code))) << rig.u.state().text.toStdString();
        EXPECT_EQ(log.count(c.says), 1) << log.lines().join("\n").toStdString();
        EXPECT_FALSE(rig.handedOver);
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\""));
        EXPECT_EQ(rig.outsideTmp(), before);
    }

    InstallRig rig;
    const QByteArray package = zipBytes(soundBuildBundle());
    rig.offer(package, digestOf(package));
    const QString relaunch = rig.root.filePath("relaunch.log");
    rig.u.setHandOver(rig.waiter.processId(), {"--library-version"}, relaunch);
    rig.run();
    ASSERT_TRUE(rig.handedOver) << rig.u.state().text.toStdString();
    rig.waiter.kill();
    rig.waiter.waitForFinished();
    const QString line = QStringLiteral("Vorla %1 (build %2)\n").arg(AppVersion::version(), AppVersion::build());
    EXPECT_TRUE(waitUntil([&] { return readAll(relaunch) == line.toUtf8(); }, 20000)) << readAll(relaunch).constData();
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

// Each failure reads in Malay too; the copy left for the user says where it
// was shown and how it is installed here.
TEST(UpdaterInstall, ErrorTextsHaveMalayAndTellHowToInstallByHand) {
    QStringList texts;
    for (int code = 1; code <= 9; ++code) {
        SCOPED_TRACE(code);
        EXPECT_NE(Lang::translate(Updater::errorText(code)), Updater::errorText(code));
        EXPECT_FALSE(texts.contains(Updater::errorText(code))) << "two failures read alike";
        texts << Updater::errorText(code);
    }
    const QString byHand = Updater::errorText(4);
    for (const char* part : {"file manager", "scripts/install.sh", "~/.local/opt"})
        EXPECT_TRUE(byHand.contains(QLatin1String(part))) << part;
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
        if (announced)
            EXPECT_EQ(fractions.last(), 1.0);
        else
            EXPECT_EQ(fractions, QList<double>{0.0}) << "no length, no progress";
        // Downloaded either way (refused later for the identifier).
        EXPECT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(3)));
    }
}

namespace {
// Files this process writes may grow to `bytes` at most: a write beyond that
// fails (EFBIG) as on a full disk, and the signal that would end the process
// is ignored meanwhile.
struct FileSizeLimit {
    rlimit saved{};
    void (*savedHandler)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lower{bytes, saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }
};
}  // namespace

TEST(UpdaterInstall, TransportAndDiskFailuresSayWhatFailed) {
    // Incompressible, so the package itself is larger than the size limit below.
    QByteArray noise(256 * 1024, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QList<ZipEntry> large = bundleEntries("", "app.vorla.Vorla", "9.0");
    large.append({"Vorla.app/Contents/lib/noise", ZipEntry::Type::file, noise});
    // A small package that unpacks to a file larger than the limit.
    QList<ZipEntry> expanding = bundleEntries("", "app.vorla.Vorla", "9.0");
    expanding.append({"Vorla.app/Contents/lib/zeros", ZipEntry::Type::file, QByteArray(1024 * 1024, '\0')});
    const QByteArray small = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0"));
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));

    struct Case {
        const char* name;
        QByteArray package;
        bool packageCut = false;   // the package's answer stops at half its announced length
        bool checksumCut = false;  // the same for the checksum file
        rlim_t sizeLimit = RLIM_INFINITY;
        QString says;  // part of the error text
    };
    const QList<Case> cases = {
        {"package cut short", small, true, false, RLIM_INFINITY, "Connection closed"},
        {"checksum cut short", small, false, true, RLIM_INFINITY, "Connection closed"},
        {"disk full while downloading", zipBytes(large), false, false, 64 * 1024, tooLarge},
        {"disk full while unpacking", zipBytes(expanding), false, false, 64 * 1024, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.package.isEmpty());
        InstallRig rig;
        rig.offer(c.package, digestOf(c.package));
        if (c.packageCut) rig.host.set("/dl/Vorla-9.0-update.zip", {200, c.package, {}, true, c.package.size() * 2});
        if (c.checksumCut) rig.host.set("/dl/Vorla-9.0-update.zip.sha256", {200, digestOf(c.package), {}, true, 128});
        QCoro::waitFor(rig.u.check(false));
        ASSERT_EQ(rig.u.state().kind, Kind::available);
        {
            FileSizeLimit limit(c.sizeLimit);
            QCoro::waitFor(rig.u.install());
        }
        const QString text = rig.u.state().text;
        EXPECT_EQ(rig.u.state().kind, Kind::error);
        EXPECT_TRUE(text.contains(c.says)) << text.toStdString();
        for (int code : {1, 2, 3}) EXPECT_NE(text, Updater::errorText(code));
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\""));
    }
}

TEST(UpdaterInstall, LeftoversOfACutShortUpdateGoAtTheNextStart) {
    InstallRig rig;
    // Kept for the user: no permission to replace, the new copy waits in its work folder.
    const QByteArray good = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0"));
    rig.u.setBundlePath(QString());
    rig.offer(good, digestOf(good));
    rig.run();
    ASSERT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(4)));
    const QStringList kept{rig.u.lastWorkFolder(), rig.u.lastPackageFile()};
    // Refused, then the process ended before anything was tidied.
    rig.u.setBundlePath(rig.target);
    const QByteArray other = zipBytes(bundleEntries("", "org.example.Other", "9.0"));
    rig.offer(other, digestOf(other));
    rig.run();
    ASSERT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(3)));
    // Swapped, and killed before the hand-over removed the old copy.
    const Replacement::Result swapped = Replacement::replace(rig.target, kept.first() + "/Vorla.app");
    ASSERT_TRUE(swapped.ok) << swapped.error.toStdString();
    QStringList stale{rig.u.lastWorkFolder(), rig.u.lastPackageFile(), swapped.oldCopy};

    // What else may lie in the two folders: ours by name or not.
    struct Item {
        const char* path;  // under the rig's root
        bool ours;
    };
    const Item items[] = {
        {"opt/.Vorla.app.new-0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f11", true},
        {"opt/.Vorla.app.failed-0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f12", true},
        {"opt/.Vorla.app.installing.4242", true},  // the earlier install script's
        {"opt/.Vorla.app.old.4242", true},
        {"opt/.Vorla.app.new-mine", false},
        {"opt/Other.app", false},
        // A work folder's name, but not one Vorla recorded: the user's own folder.
        {"tmp/vorla-update-0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f13", false},
        {"tmp/vorla-update-notes", false},
        // A package's name, but not one Vorla made: the user's own file.
        {"tmp/0B7F6C1E-3D7A-4F57-9D0C-2C1E5A0B9F14.zip", false},
        {"tmp/0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f15.zip", false},
        {"tmp/notes.zip", false},
    };
    QStringList foreign;
    for (const Item& i : items) {
        const QString path = rig.root.filePath(i.path);
        if (QString(i.path).endsWith(".zip"))
            InstallRig::writeFile(path, "zip");
        else
            ASSERT_TRUE(QDir().mkpath(path + "/Contents"));
        (i.ours ? stale : foreign) << path;
    }
    // A link with one of our names is not followed.
    QDir().mkpath(rig.root.filePath("elsewhere/inside"));
    QFile::link(rig.root.filePath("elsewhere"),
                rig.root.filePath("opt/.Vorla.app.old-0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f16"));
    foreign << rig.root.filePath("opt/.Vorla.app.old-0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f16")
            << rig.root.filePath("elsewhere/inside");
    // Another user's, with our name (only root can make one).
    if (::geteuid() == 0) {
        const QString theirs = rig.root.filePath("tmp/vorla-update-0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f17");
        QDir().mkpath(theirs);
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        foreign << theirs;
    }

    // Nothing while an installation runs, nor beside the copy while another installer holds its folder.
    rig.u.preview(Updater::State::of(Kind::installing), rig.u.latest());
    EXPECT_TRUE(rig.u.leftovers().isEmpty());
    rig.u.preview(Updater::State::of(Kind::available), rig.u.latest());
    {
        Replacement::FolderLock installer(rig.root.filePath("opt"));
        ASSERT_TRUE(installer.held());
        for (const QString& path : rig.u.leftovers())
            EXPECT_FALSE(path.startsWith(rig.root.filePath("opt"))) << path.toStdString();
    }

    QStringList found = rig.u.leftovers();
    found.sort();
    stale.sort();
    EXPECT_EQ(found, stale);
    rig.u.removeLeftovers().waitForFinished();
    for (const QString& path : stale)
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << path.toStdString();
    for (const QString& path : foreign + kept) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(kept.first() + "/Vorla.app/Contents/Info.json"));
    EXPECT_TRUE(rig.installedInfo().contains("\"9.0\""));
}

TEST(UpdaterInstall, HostsThatStaySilentAreSaidToBeLate) {
    const QByteArray package = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0"));
    struct Case {
        QString silentPath;
        const char* says;
        const char* malay;
    };
    const Case cases[] = {
        {kReleasesPath, "The release host did not answer in time.", "Hos keluaran tak menjawab dalam masa."},
        {"/dl/Vorla-9.0-update.zip", "The download host did not answer in time.",
         "Hos download tak menjawab dalam masa."},
        {"/dl/Vorla-9.0-update.zip.sha256", "The download host did not answer in time.",
         "Hos download tak menjawab dalam masa."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silentPath.toStdString());
        InstallRig rig;
        rig.u.setSilenceLimits(300, 300);
        rig.offer(package, digestOf(package));
        FakeReleaseHost::Answer silent;
        silent.silent = true;
        rig.host.set(c.silentPath, silent);
        QCoro::waitFor(rig.u.check(false));
        if (rig.u.state().kind == Kind::available) QCoro::waitFor(rig.u.install());
        EXPECT_EQ(rig.u.state(), Updater::State::error(c.says)) << rig.u.state().text.toStdString();
        EXPECT_EQ(Lang::translate(c.says), c.malay);
        EXPECT_TRUE(rig.installedInfo().contains("\"1.0\""));
    }
}

TEST(UpdaterInstall, AProgramThatHangsIsEndedWithWhatItStarted) {
    InstallRig rig;
    rig.u.setVersionTimeout(500);
    const QString childPid = rig.root.filePath("child.pid");
    const QByteArray script = "#!/bin/sh\nsleep 1000 &\necho $! > '" + childPid.toUtf8() + "'\nwait\n";
    const QByteArray package = zipBytes(bundleEntries("", "app.vorla.Vorla", "9.0", script));
    rig.offer(package, digestOf(package));
    LogCapture log("vorla.update");
    rig.run();
    EXPECT_EQ(rig.u.state(), Updater::State::error(Updater::errorText(6)));
    QFile f(childPid);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the program started its child";
    const qint32 pid = f.readAll().trimmed().toInt();
    ASSERT_GT(pid, 1);
    // Killed, the child is gone or waits only to be reaped by whoever adopted it.
    const auto ended = [pid] {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close > 0 && text.mid(close + 2, 1) == "Z";
    };
    EXPECT_TRUE(waitUntil(ended, 5000)) << "the package's sleep 1000 still runs";
    if (!ended()) ::kill(pid, SIGKILL);
    EXPECT_EQ(log.count("timed out"), 1) << log.lines().join("\n").toStdString();
    EXPECT_EQ(log.count("answered"), 0) << log.lines().join("\n").toStdString();
}
