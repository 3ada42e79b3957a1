#include "TestUtil.h"

#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Collects the settings' warnings (quiet by default) while it lives.
class SettingsWarnings {
public:
    SettingsWarnings() {
        QLoggingCategory::setFilterRules("vorla.settings.warning=true");
        s_lines.clear();
        m_previous = qInstallMessageHandler(&SettingsWarnings::collect);
    }
    ~SettingsWarnings() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    int count(const QString& part) const { return int(s_lines.filter(part).size()); }

private:
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (context.category && QByteArray(context.category) == "vorla.settings") s_lines << text;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { resetDefaults(); }
    void TearDown() override { resetDefaults(); }
};

TEST_F(DefaultsTest, ValuesKeepTheirJsonType) {
    auto& d = Defaults::shared();
    d.set("interval", 3);
    d.set("showDock", false);
    d.set("lang", "ms");
    d.set("remotePort", "8765");
    EXPECT_EQ(d.number("interval"), 3.0);
    EXPECT_FALSE(d.number("remotePort").has_value()) << "text is not a number";
    EXPECT_EQ(d.string("lang"), "ms");
    EXPECT_EQ(d.string("interval"), "");
    EXPECT_FALSE(d.boolValue("showDock"));
    EXPECT_TRUE(d.contains("showDock"));
    EXPECT_FALSE(d.boolValue("absent"));
    EXPECT_TRUE(d.value("absent").isUndefined());
    d.set("debugCloseWindow", "true");
    EXPECT_FALSE(d.boolValue("debugCloseWindow")) << "only a stored Boolean reads as true";
}

TEST_F(DefaultsTest, WritesAtomicallyWithPrivateMode) {
    auto& d = Defaults::shared();
    QSignalSpy spy(&d, &Defaults::changed);
    d.set("remoteToken", "secret-code");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "remoteToken");
    const QFileInfo info(d.path());
    ASSERT_TRUE(info.exists());
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    QFile f(d.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value("remoteToken").toString(), "secret-code");
    d.remove("remoteToken");
    EXPECT_EQ(spy.count(), 2);
    d.remove("remoteToken");
    EXPECT_EQ(spy.count(), 2) << "removing an absent key announces nothing";
    d.open(d.path());
    EXPECT_FALSE(d.contains("remoteToken"));
}

TEST_F(DefaultsTest, UnreadableFileIsMovedAsideNotOverwritten) {
    struct Case {
        const char* what;
        QByteArray text;
        bool keptAside;
    };
    const Case cases[] = {
        {"a closing brace short", R"({"tempUnit": "C", "remoteToken": "pair-code")", true},
        {"an array", R"([{"remoteToken": "pair-code"}])", true},
        {"not JSON", "remoteToken = pair-code\n", true},
        {"empty", "", false},
        {"blank", " \n", false},
    };
    auto& d = Defaults::shared();
    QDir dir = QFileInfo(d.path()).absoluteDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& old : dir.entryList({"settings.json.bad-*"}, QDir::Files)) dir.remove(old);
        {
            QFile f(d.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.text);
        }
        d.open(d.path());
        EXPECT_TRUE(d.keys().isEmpty()) << "starts from the defaults";
        d.set("tempUnit", "F");
        const QStringList aside = dir.entryList({"settings.json.bad-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            QFile kept(dir.filePath(aside.first()));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.text) << "kept byte for byte";
            EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0) << "still private";
        }
        d.open(d.path());
        EXPECT_EQ(d.string("tempUnit"), "F");
        EXPECT_EQ(d.keys(), QStringList{"tempUnit"});
    }
}

TEST_F(DefaultsTest, CommandLineOverridesAreTypedAndNeverSaved) {
    const QJsonObject o = Defaults::parseArgumentOverrides(
        {"-startPage", "CPU", "-mod.cpu", "true", "-interval", "5", "--selftest", "-debugPopup", "Overview",
         "-showDock", "false", "-name", "1 2"});
    EXPECT_EQ(o.value("startPage").toString(), "CPU");
    EXPECT_EQ(o.value("mod.cpu"), QJsonValue(true));
    EXPECT_EQ(o.value("interval"), QJsonValue(5.0));
    EXPECT_EQ(o.value("debugPopup").toString(), "Overview");
    EXPECT_EQ(o.value("showDock"), QJsonValue(false));
    EXPECT_EQ(o.value("name").toString(), "1 2");
    EXPECT_FALSE(o.contains("-selftest"));

    auto& d = Defaults::shared();
    d.set("interval", 2);
    d.setArgumentOverrides(o);
    EXPECT_EQ(d.number("interval"), 5.0);
    EXPECT_TRUE(d.boolValue("mod.cpu"));
    d.set("lang", "en");   // saving anything writes only stored values
    QFile f(d.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(saved.value("interval").toDouble(), 2);
    EXPECT_FALSE(saved.contains("mod.cpu"));
    d.setArgumentOverrides({});
}

TEST_F(DefaultsTest, OutsideEditsAreAnnounced) {
    auto& d = Defaults::shared();
    d.set("interval", 2);
    QSignalSpy spy(&d, &Defaults::changed);
    {
        QFile f(d.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"interval": 10, "tempUnit": "F"})");
    }
    auto announced = [&](const QString& key) {
        for (const auto& call : spy)
            if (call.at(0).toString() == key) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return announced("interval") && announced("tempUnit"); }, 5000));
    EXPECT_EQ(d.number("interval"), 10.0);
}

TEST_F(DefaultsTest, OutsideEditThatDoesNotParseKeepsTheValues) {
    auto& d = Defaults::shared();
    SettingsWarnings warnings;
    d.set("interval", 3);
    d.set("remoteToken", "abc");
    QSignalSpy spy(&d, &Defaults::changed);
    {
        QFile f(d.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"interval": 10, "remoteTo)");
    }
    // Read at once, though our own saves came just before it.
    ASSERT_TRUE(waitUntil([&] { return warnings.count("cannot be read") > 0; }, 5000));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(d.number("interval"), 3.0);
    d.set("lang", "en");
    QFile f(d.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value("remoteToken").toString(), "abc")
        << "the next save keeps what the unreadable file held before";
}
