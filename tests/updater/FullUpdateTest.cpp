#include "UpdaterTestSupport.h"
#include "platform/AppVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>

namespace {
// The section names of a 64-bit ELF file; empty when it is none.
QStringList elfSections(const QString& path) {
    const QByteArray f = readAll(path);
    if (f.size() < qsizetype(sizeof(Elf64_Ehdr)) || !f.startsWith(ELFMAG) || f[EI_CLASS] != ELFCLASS64) return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, f.constData(), sizeof eh);
    auto header = [&](int i) {
        Elf64_Shdr sh{};
        const quint64 at = eh.e_shoff + quint64(i) * eh.e_shentsize;
        if (at + sizeof sh <= quint64(f.size())) std::memcpy(&sh, f.constData() + at, sizeof sh);
        return sh;
    };
    const Elf64_Shdr names = header(eh.e_shstrndx);
    QStringList out;
    for (int i = 0; i < eh.e_shnum; ++i) {
        const quint64 at = names.sh_offset + header(i).sh_name;
        if (at < quint64(f.size())) out << QString::fromLatin1(f.constData() + at);
    }
    return out;
}
}  // namespace

// The whole road: the build packaged, and the same build with its library
// built as 9.9.9 packaged; the first installed under a temporary HOME whose
// path needs quoting, then updated from the loopback host and started again
// as the new version.
TEST(FullUpdate, AnInstalledCopyUpdatesItselfAndRelaunchesAsTheNewVersion) {
    const QString buildDir = QCoreApplication::applicationDirPath();
    if (!QFileInfo(buildDir + "/vorla").isExecutable()) GTEST_SKIP() << "the vorla program is not built";
    const QString source = QStringLiteral(VORLA_SOURCE_DIR);
    QTemporaryDir root;
    const QString home = root.filePath("home with 'quotes' and $dollar");
    QDir().mkpath(home);
    QDir().mkpath(root.filePath("tmp"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("TMPDIR", root.filePath("tmp"));

    const Outcome first =
        runIn(env, "/bin/bash", {source + "/scripts/package.sh", "--from", buildDir, root.filePath("v1")});
    ASSERT_EQ(first.code, 0) << first.out.toStdString();
    // The next version: the same programs beside the application library built as 9.9.9. Copies, not
    // links: vorla loads the library beside the file it was started as.
    const QString nextBuild = root.filePath("build-9.9.9");
    QDir().mkpath(nextBuild);
    for (const QString& from :
         {buildDir + "/vorla", buildDir + "/vorla-idle-sleep", buildDir + "/version-9.9.9/libvorla-application.so"})
        ASSERT_TRUE(QFile::copy(from, nextBuild + "/" + QFileInfo(from).fileName())) << from.toStdString();
    const Outcome second =
        runIn(env, "/bin/bash", {source + "/scripts/package.sh", "--from", nextBuild, root.filePath("v2")});
    ASSERT_EQ(second.code, 0) << second.out.toStdString();
    const QString package = second.out.trimmed();
    ASSERT_TRUE(package.endsWith("/Vorla-9.9.9-update.zip")) << package.toStdString();

    const Outcome install =
        runIn(env, "/bin/bash", {source + "/scripts/install.sh", "--from", buildDir, first.out.trimmed()});
    ASSERT_EQ(install.code, 0) << install.out.toStdString();
    const QString installed = home + "/.local/opt/Vorla.app";
    const QString program = installed + "/Contents/bin/vorla";
    // The package carries the programs without their debugging information; it lies beside the package.
    ASSERT_TRUE(elfSections(buildDir + "/vorla").contains(".debug_info")) << "a build with debugging information";
    for (const QString& name :
         {QStringLiteral("vorla"), QStringLiteral("vorla-idle-sleep"), QStringLiteral("libvorla-application.so")}) {
        SCOPED_TRACE(name.toStdString());
        const QStringList sections = elfSections(installed + "/Contents/bin/" + name);
        ASSERT_FALSE(sections.isEmpty());
        EXPECT_FALSE(sections.contains(".debug_info"));
        EXPECT_FALSE(sections.contains(".symtab"));
        EXPECT_TRUE(sections.contains(".gnu_debuglink"));
        EXPECT_TRUE(elfSections(root.filePath("v1/Vorla-" + AppVersion::version() + "-debug/" + name + ".debug"))
                        .contains(".debug_info"));
    }
    const QString before = runIn(env, program, {"--version"}).out.trimmed();
    EXPECT_TRUE(before.startsWith("Vorla " + AppVersion::version() + " (build")) << before.toStdString();
    EXPECT_TRUE(readAll(home + "/.local/share/applications/vorla.desktop").contains("Contents/bin/vorla"));
    EXPECT_EQ(AppVersion::bundlePath(program), installed);

    FakeReleaseHost host;
    useHost(host);
    host.set("/dl/Vorla-9.9.9-update.zip", 200, readAll(package));
    host.set("/dl/Vorla-9.9.9-update.zip.sha256", 200, readAll(package + ".sha256"));
    host.set(kReleasesPath, 200,
             releasesJson({{"v9.9.9",
                            false,
                            false,
                            {{"Vorla-9.9.9-update.zip", host.url("/dl/Vorla-9.9.9-update.zip")},
                             {"Vorla-9.9.9-update.zip.sha256", host.url("/dl/Vorla-9.9.9-update.zip.sha256")}}}}));

    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", root.filePath("tmp").toUtf8());
    QProcess running;  // stands in for the installed copy's own process
    running.start("/bin/sleep", {"60"});
    ASSERT_TRUE(running.waitForStarted());
    Updater u{Defaults::shared()};
    u.setBundlePath(installed);
    u.setRunningIdentifier(AppVersion::readBundleInfo(installed)->identifier);
    const QString log = root.filePath("relaunch.log");
    u.setHandOver(running.processId(), {"--version"}, log);
    QSignalSpy quit(&u, &Updater::quitRequested);
    QCoro::waitFor(u.check(false));
    ASSERT_EQ(u.state().kind, Updater::State::Kind::available);
    QCoro::waitFor(u.install());
    qputenv("TMPDIR", savedTmp);
    ASSERT_EQ(quit.count(), 1) << u.state().text.toStdString();

    // Nothing starts before the old process has ended.
    EXPECT_FALSE(QFileInfo::exists(log));
    running.kill();
    running.waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return readAll(log).contains("Vorla 9.9.9 (build"); }, 30000))
        << readAll(log).constData();
    EXPECT_TRUE(runIn(env, program, {"--version"}).out.startsWith("Vorla 9.9.9 (build"));
    // The installed copy runs the library of the new version, not only its Info.json.
    EXPECT_TRUE(runIn(env, program, {"--library-version"}).out.startsWith("Vorla 9.9.9 (build"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return QDir(home + "/.local/opt").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ==
                       QStringList{"Vorla.app"} &&
                   QDir(root.filePath("tmp")).isEmpty();
        },
        30000))
        << QDir(root.filePath("tmp")).entryList().join(' ').toStdString();
}
