#include "launcher/LauncherVersion.h"
#include "platform/AppVersion.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// What the application prints for the program in `bundle`'s Contents/bin,
// built with `builtVersion` and `builtBuild`: AppVersion's reading of the same files.
std::string applicationLine(const QString& executable, const QString& builtVersion, const QString& builtBuild) {
    QString version = builtVersion, build = builtBuild;
    const QString bundle = AppVersion::bundlePath(executable);
    if (!bundle.isEmpty()) {
        if (const auto info = AppVersion::readBundleInfo(bundle)) {
            if (!info->version.trimmed().isEmpty()) version = info->version.trimmed();
            if (!info->build.trimmed().isEmpty()) build = info->build.trimmed();
        }
    }
    return QStringLiteral("Vorla %1 (build %2)").arg(version, build).toStdString();
}

}  // namespace

// The launcher answers --version without Qt. Where it answers, it says what
// the application would; an Info.json it does not follow is left to the
// application, but the files the packaging writes are always its own to read.
TEST(LauncherVersion, AnswersAsTheApplicationOrLeavesItToIt) {
    struct Case {
        const char* name;
        QByteArray info;  // Contents/Info.json; null: none
        bool answers;
    };
    const QList<Case> cases{
        {"the packaging's own file",
         "{\n  \"identifier\": \"app.vorla.Vorla\",\n  \"version\": \"1.2.0\",\n  \"build\": \"7\"\n}\n", true},
        {"one line, other members too", R"({"notes":"x","identifier":"app.vorla.Vorla","version":"3.1","build":"44"})",
         true},
        {"blanks around the values", "{\"version\":\" 2.0 \\t\",\"build\":\"\\n9 \"}", true},
        {"simple escapes", R"({"version":"1.\/2\"x\\","build":"b\r"})", true},
        {"an empty version and no build", R"({"version":"  "})", true},
        {"an empty object", "{}", true},
        {"no Info.json", QByteArray(), true},
        {"a \\u escape", R"({"version":"1\u002e5","build":"3"})", false},
        {"a number for the version", R"({"version":2,"build":"3"})", false},
        {"a key twice", R"({"version":"1","version":"2"})", false},
        {"text past the object", R"({"version":"1"} x)", false},
        {"an array", R"(["1"])", false},
        {"not JSON", "version=1", false},
        {"empty file", "", false},
        {"a value past ASCII", "{\"version\":\"1.0\xc3\xa9\"}", false},
        {"a raw line feed in a value", "{\"version\":\"1\n0\"}", false},
        {"cut short", R"({"version":"1")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString bin = root.filePath("Vorla.app/Contents/bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        const QString executable = bin + "/vorla";
        if (!c.info.isNull()) {
            QFile f(root.filePath("Vorla.app/Contents/Info.json"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.info);
        }
        const auto line = LauncherVersion::versionLine(executable.toStdString(), "1.0.0", "5");
        ASSERT_EQ(line.has_value(), c.answers);
        if (line) { EXPECT_EQ(*line, applicationLine(executable, "1.0.0", "5")); }
    }
}

// Outside an installed copy (a build folder, a bundle without its Info.json,
// a folder that only looks like one) the program tells what it was built with.
TEST(LauncherVersion, OutsideABundleTellsTheBuiltVersion) {
    QTemporaryDir root;
    const QByteArray info = R"({"version":"8.8","build":"8"})";
    struct Case {
        const char* name;
        QString folder;  // holds the program and, above it, an Info.json at the bundle's place
    };
    const QList<Case> cases{
        {"a build folder", "build/release"},
        {"bin not inside Contents", "Vorla.app/Other/bin"},
        {"a bundle of another name", "Other.app/Contents/bin"},
        {"not in bin", "Vorla.app/Contents/lib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = root.filePath(c.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile f(folder + "/../Info.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(info);
        f.close();
        const QString executable = folder + "/vorla";
        EXPECT_EQ(LauncherVersion::versionLine(executable.toStdString(), " 1.0.0", ""),
                  std::optional<std::string>("Vorla 1.0.0 (build 1)"));
        EXPECT_EQ(applicationLine(executable, "1.0.0", "1"), "Vorla 1.0.0 (build 1)");
    }
    // Empty built values read as the application's defaults.
    EXPECT_EQ(LauncherVersion::versionLine("/usr/bin/vorla", "", ""),
              std::optional<std::string>("Vorla 0.0.0 (build 1)"));
}
