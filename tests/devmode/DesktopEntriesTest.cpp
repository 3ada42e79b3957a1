#include "AppFolder.h"

#include "platform/DesktopEntries.h"

#include <gtest/gtest.h>

TEST(DesktopEntries, ExecIsSplitAndFieldCodesRemoved) {
    struct Case {
        const char* exec;
        QStringList argv;
    };
    const Case cases[] = {
        {"firefox-esr %u", {"firefox-esr"}},
        {"/usr/bin/code --unity-launch %F", {"/usr/bin/code", "--unity-launch"}},
        {R"("/opt/My App/run" --name "a \"b\"" %i %c %k)", {"/opt/My App/run", "--name", "a \"b\""}},
        {"prog --rate=50%%", {"prog", "--rate=50%"}},
        {"  spaced\targs  ", {"spaced", "args"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntries::parseExec(c.exec), c.argv) << c.exec;
}

TEST(DesktopEntries, ProgramsAreFoundThroughLinksAndWrapperScripts) {
    AppFolder a;
    const QString chrome = a.program("opt/chrome/chrome");
    a.program("opt/chrome/google-chrome",
              "#!/bin/bash\nHERE=\"$(dirname \"$0\")\"\nexec -a \"$0\" \"$HERE/chrome\" \"$@\"\n");
    const QString real = a.program("opt/tool/tool-bin");
    a.program("opt/tool/tool", QString("#!/bin/sh\nexport X=1\nexec %1 --flag \"$@\"\n").arg(real).toUtf8());
    QDir().mkpath(a.path("bin"));
    QFile::link(a.path("opt/chrome/google-chrome"), a.path("bin/google-chrome"));
    const QString searchPath = a.path("bin");

    EXPECT_EQ(DesktopEntries::resolveProgram({"google-chrome", "%U"}, searchPath), chrome);
    EXPECT_EQ(DesktopEntries::resolveProgram({a.path("opt/tool/tool")}, searchPath), real);
    EXPECT_EQ(DesktopEntries::resolveProgram({"env", "GDK_BACKEND=x11", a.path("opt/tool/tool")}, searchPath), real);
    // Launchers stand for many programs; what they run is not theirs.
    EXPECT_EQ(DesktopEntries::resolveProgram({"/bin/sh", "-c", "foo"}, searchPath), "");
    EXPECT_EQ(DesktopEntries::resolveProgram({"python3", "/x.py"}, "/usr/bin"), "");
    EXPECT_EQ(DesktopEntries::resolveProgram({"no-such-program"}, searchPath), "");
}

TEST(DesktopEntries, IndexFindsApplicationsByProgramAndInstallFolder) {
    AppFolder a;
    const QString code = a.program("opt/code/code");
    a.program("opt/code/resources/node");
    const QString calc = a.program("usr/bin/calc");
    const QString calcEntry =
        a.entry("org.example.Calc", QString("[Desktop Entry]\nType=Application\nName=Calculator\n"
                                            "Name[ms]=Kalkulator\nExec=%1\nCategories=Utility;Calculator;\n")
                                        .arg(calc));
    const QString codeEntry =
        a.entry("code", QString("[Desktop Entry]\nName=Visual Studio Code\nExec=%1 %F\nType=Application\n"
                                "[Desktop Action new]\nName=New\nExec=/bin/false\n")
                            .arg(a.path("opt/code/code")));
    a.entry("hidden", "[Desktop Entry]\nType=Application\nName=H\nExec=/bin/true\nHidden=true\n");
    a.entry("link", "[Desktop Entry]\nType=Link\nName=L\nURL=http://x\n");
    a.entry("sub/nested", QString("[Desktop Entry]\nType=Application\nName=Nested\nExec=%1\n").arg(calc));
    // A later folder's entry with the same ID is shadowed.
    AppFolder later;
    later.entry("code", "[Desktop Entry]\nType=Application\nName=Shadowed\nExec=/bin/true\n");

    const auto idx = DesktopEntries::load({a.data(), later.data()});
    EXPECT_EQ(idx->entries().size(), 3);
    const auto* e = idx->forExecutable(code);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Visual Studio Code");
    EXPECT_EQ(e->desktopPath, codeEntry);
    EXPECT_EQ(e->exec, QStringList{a.path("opt/code/code")});
    // node inside the install folder belongs to the application ...
    const auto* inner = idx->forExecutable(a.path("opt/code/resources/node"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->id, "code");
    // ... but a program in a shared folder gives it no install folder.
    const auto* c = idx->forExecutable(calc);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Calculator");  // untranslated
    EXPECT_EQ(c->installDir, "");
    EXPECT_FALSE(idx->forExecutable(a.path("usr/bin/other")));
    EXPECT_EQ(idx->withCategory("Calculator")->desktopPath, calcEntry);
    EXPECT_FALSE(idx->withCategory("Game"));
    EXPECT_TRUE(idx->folders().contains(a.data() + "/applications"));
    bool nested = false;
    for (const auto& x : idx->entries()) nested |= x.id == "sub-nested";
    EXPECT_TRUE(nested);
}

TEST(DesktopEntries, SandboxedApplicationsAreNamedFromTheirExec) {
    struct Case {
        const char* exec;
        QString flatpak;
        QString snap;
    };
    const Case cases[] = {
        {"/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=slack --file-forwarding com.slack.Slack @@u %U "
         "@@",
         "com.slack.Slack",
         {}},
        {"env GDK_BACKEND=x11 flatpak run org.gimp.GIMP %U", "org.gimp.GIMP", {}},
        {"flatpak update", {}, {}},
        {"env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/spotify_spotify.desktop /snap/bin/spotify %U",
         {},
         "spotify"},
        {"/snap/bin/lxd.lxc list", {}, "lxd"},
        {"snap run --experimental-gdbserver firefox %u", {}, "firefox"},
        {"/usr/bin/firefox %u", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        const QStringList argv = DesktopEntries::parseExec(c.exec);
        EXPECT_EQ(DesktopEntries::flatpakOf(argv), c.flatpak);
        EXPECT_EQ(DesktopEntries::snapOf(argv), c.snap);
    }
}

TEST(DesktopEntries, DataFoldersFollowTheEnvironment) {
    qputenv("XDG_DATA_HOME", "/tmp/h");
    qputenv("XDG_DATA_DIRS", "/a:/b");
    EXPECT_EQ(DesktopEntries::dataDirs(), (QStringList{"/tmp/h", "/a", "/b"}));
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(DesktopEntries::dataDirs(), (QStringList{"/tmp/h", "/usr/local/share", "/usr/share"}));
    qunsetenv("XDG_DATA_HOME");
}
