#include "pages/SettingsFile.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("Vorla-settings.json")) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& text) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QJsonObject readBack(const QString& name = QStringLiteral("Vorla-settings.json")) const {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        EXPECT_TRUE(doc.isObject());
        return doc.object();
    }
    void store(const QJsonObject& values) {
        for (auto it = values.begin(); it != values.end(); ++it) settings.set(it.key(), it.value());
    }
    QJsonObject stored() const {
        QJsonObject out;
        for (const QString& k : settings.storedKeys()) out.insert(k, settings.storedValue(k));
        return out;
    }
    QTemporaryDir dir;
    // Settings of the test's own, on a file of their own.
    const QString settingsFile = dir.filePath(QStringLiteral("settings.json"));
    Defaults settings{settingsFile};

    // Empty settings again, without a run's overrides.
    void startOver() {
        settings.setArgumentOverrides({});
        QFile::remove(settingsFile);
        settings.open(settingsFile);
    }
};

}  // namespace

TEST(SettingsFileKeys, CoveredKeys) {
    for (const char* k : {"interval", "showDock", "tempUnit", "remotePort", "mod.overview", "mod.cpu", "mod.anything"})
        EXPECT_TRUE(SettingsFile::covered(QString::fromLatin1(k))) << k;
    for (const char* k :
         {"remoteOn", "remoteToken", "remoteControl", "lang", "themeStyle", "startPage", "mod", "Interval"})
        EXPECT_FALSE(SettingsFile::covered(QString::fromLatin1(k))) << k;
    EXPECT_TRUE(SettingsFile::coveredByReset("remoteOn"));
    EXPECT_FALSE(SettingsFile::coveredByReset("remoteToken"));
    EXPECT_STREQ(SettingsFile::proposedName, "Vorla-settings.json");
}

TEST_F(SettingsFileTest, Export) {
    struct Case {
        const char* name;
        QJsonObject stored;
        QJsonObject overrides;
        QJsonObject file;
    };
    const Case cases[] = {
        {"nothing stored gives an empty object", {}, {}, {}},
        {"covered keys only, with their stored types",
         {{"interval", 5},
          {"showDock", false},
          {"tempUnit", "F"},
          {"remotePort", 9000},
          {"mod.overview", false},
          {"mod.cpu", true},
          {"remoteToken", "secret"},
          {"remoteOn", true},
          {"lang", "ms"}},
         {},
         {{"interval", 5},
          {"showDock", false},
          {"tempUnit", "F"},
          {"remotePort", 9000},
          {"mod.overview", false},
          {"mod.cpu", true}}},
        {"a value of another type is exported as stored", {{"interval", "fast"}}, {}, {{"interval", "fast"}}},
        // A run's "-key value" is not a saved choice.
        {"an override alone is not exported", {}, {{"mod.gpu", true}, {"interval", 1}}, {}},
        {"an overridden key exports its stored value", {{"interval", 3}}, {{"interval", 10}}, {{"interval", 3}}},
    };
    for (const Case& c : cases) {
        startOver();
        store(c.stored);
        settings.setArgumentOverrides(c.overrides);
        EXPECT_EQ(SettingsFile::exportTo(settings, path()), std::optional<QString>("Saved")) << c.name;
        EXPECT_EQ(readBack(), c.file) << c.name;
    }
}

TEST_F(SettingsFileTest, ExportThatCannotWriteSaysNothing) {
    settings.set("interval", 3);
    EXPECT_EQ(SettingsFile::exportTo(settings, dir.filePath("missing/folder/x.json")), std::nullopt);
    EXPECT_EQ(SettingsFile::exportTo(settings, dir.path()), std::nullopt) << "a folder is not a file";
}

TEST_F(SettingsFileTest, Import) {
    const QString imported = QStringLiteral("Imported. Restart to apply everything");
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<QString> message;
        QJsonObject after;  // stored afterwards, starting from `before`
    };
    const QJsonObject before{{"interval", 2}, {"remoteOn", false}, {"remoteToken", "mine"}, {"lang", "en"}};
    const Case cases[] = {
        {"covered members only",
         R"({"interval": 3, "mod.cpu": true, "remoteOn": true})",
         imported,
         {{"interval", 3}, {"mod.cpu", true}, {"remoteOn", false}, {"remoteToken", "mine"}, {"lang", "en"}}},
        {"keys that are not covered change nothing",
         R"({"remoteToken": "theirs", "remoteControl": true, "lang": "ms", "startPage": "CPU"})", imported, before},
        {"values are written as they are",
         R"({"interval": "fast", "tempUnit": 7, "mod.gpu": null})",
         imported,
         {{"interval", "fast"},
          {"tempUnit", 7},
          {"mod.gpu", QJsonValue()},
          {"remoteOn", false},
          {"remoteToken", "mine"},
          {"lang", "en"}}},
        {"a JSON array imports nothing", R"([{"interval": 9}])", std::nullopt, before},
        {"a number imports nothing", "42", std::nullopt, before},
        {"broken JSON imports nothing", R"({"interval": 9)", std::nullopt, before},
        {"an empty file imports nothing", "", std::nullopt, before},
    };
    for (const Case& c : cases) {
        startOver();
        store(before);
        write("in.json", c.file);
        EXPECT_EQ(SettingsFile::importFrom(settings, path("in.json")), c.message) << c.name;
        EXPECT_EQ(stored(), c.after) << c.name;
    }
    startOver();
    EXPECT_EQ(SettingsFile::importFrom(settings, path("absent.json")), std::nullopt) << "an unreadable file";
    EXPECT_TRUE(settings.storedKeys().isEmpty());
}

TEST_F(SettingsFileTest, ResetRemovesCoveredKeysAndRemoteOn) {
    store({{"interval", 5},
           {"showDock", false},
           {"tempUnit", "F"},
           {"remotePort", 9000},
           {"remoteOn", true},
           {"mod.overview", false},
           {"mod.cpu", true},
           {"remoteToken", "mine"},
           {"lang", "ms"},
           {"startPage", "CPU"}});
    EXPECT_EQ(SettingsFile::reset(settings), "Reset. Restart the app");
    EXPECT_EQ(stored(), (QJsonObject{{"remoteToken", "mine"}, {"lang", "ms"}, {"startPage", "CPU"}}));
    EXPECT_EQ(settings.number(Settings::Key::RemotePort), 8765) << "back to its default";
    EXPECT_FALSE(settings.flag(Settings::Key::RemoteOn));
}

TEST_F(SettingsFileTest, ResetLeavesTheRunsOverridesInForce) {
    settings.set("interval", 5);
    settings.setArgumentOverrides({{"interval", 1}, {"mod.cpu", true}});
    SettingsFile::reset(settings);
    EXPECT_FALSE(settings.storedKeys().contains("interval"));
    EXPECT_EQ(settings.number(Settings::Key::Interval), 1) << "the command line still holds for this run";
    EXPECT_TRUE(settings.boolValue("mod.cpu"));
}

TEST_F(SettingsFileTest, ExportThenImportLeavesTheSettingsUnchanged) {
    const QJsonObject values{{"interval", 3},         {"showDock", false},   {"tempUnit", "F"}, {"remotePort", 8800},
                             {"mod.overview", false}, {"mod.sensors", true}, {"lang", "ms"}};
    store(values);
    ASSERT_TRUE(SettingsFile::exportTo(settings, path()));
    SettingsFile::reset(settings);
    ASSERT_TRUE(SettingsFile::importFrom(settings, path()));
    EXPECT_EQ(stored(), values);
}
