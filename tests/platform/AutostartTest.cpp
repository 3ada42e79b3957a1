#include "TestUtil.h"

#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Points XDG_CONFIG_HOME at a folder of its own and puts it back afterwards.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", saved); }
    QString read() const {
        QFile f(Autostart::entryPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QByteArray saved;
    QTemporaryDir config;
};

}  // namespace

TEST_F(AutostartTest, EntryLivesUnderTheConfigHome) {
    EXPECT_EQ(Autostart::entryPath(), config.path() + "/autostart/vorla.desktop");
    // A relative value is not a base directory.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(Autostart::entryPath(), QDir::homePath() + "/.config/autostart/vorla.desktop");
}

TEST(AutostartExec, ArgumentsAreQuotedAndEscaped) {
    struct Case {
        const char* argument;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/vorla", "/usr/bin/vorla"},
        {"/opt/My Apps/vorla", R"("/opt/My Apps/vorla")"},
        {"/home/a/100%/vorla", "/home/a/100%%/vorla"},
        {"/home/a/$HOME/vorla", R"("/home/a/\\$HOME/vorla")"},
        {"/home/a/it's/vorla", R"("/home/a/it's/vorla")"},
        {"/home/a/\"q\"/vorla", R"("/home/a/\\"q\\"/vorla")"},
        {"/home/a/back\\slash/vorla", R"("/home/a/back\\\\slash/vorla")"},
        {"/home/a/`tick`/vorla", R"("/home/a/\\`tick\\`/vorla")"},
        {"/home/a/new\nline", R"("/home/a/new\nline")"},
        {"/home/a;rm -rf ~/vorla", R"("/home/a;rm -rf ~/vorla")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Autostart::execArgument(QString::fromUtf8(c.argument)), QString::fromUtf8(c.exec)) << c.argument;
}

TEST_F(AutostartTest, TurningOnWritesTheEntryAndOffRemovesIt) {
    EXPECT_FALSE(Autostart::isEnabled());
    EXPECT_EQ(Autostart::setEnabled(true, "/opt/My Apps/vorla"), std::nullopt);
    EXPECT_TRUE(Autostart::isEnabled());
    const QString text = read();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/My Apps/vorla\"\n"));

    EXPECT_EQ(Autostart::setEnabled(false, "/opt/My Apps/vorla"), std::nullopt);
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));
    EXPECT_FALSE(Autostart::isEnabled());
    EXPECT_EQ(Autostart::setEnabled(false), std::nullopt) << "nothing to remove is no failure";

    // The running binary by default.
    EXPECT_EQ(Autostart::setEnabled(true), std::nullopt);
    EXPECT_TRUE(read().contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

TEST_F(AutostartTest, AnEntrySwitchedOffDoesNotCount) {
    QDir().mkpath(config.path() + "/autostart");
    for (const char* body : {"[Desktop Entry]\nType=Application\nExec=vorla\nHidden=true\n",
                             "[Desktop Entry]\nExec=vorla\nX-GNOME-Autostart-enabled=false\n"}) {
        QFile f(Autostart::entryPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
        f.close();
        EXPECT_FALSE(Autostart::isEnabled()) << body;
    }
    // A key of another group is not the entry's.
    QFile f(Autostart::entryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Desktop Entry]\nExec=vorla\n[Desktop Action x]\nHidden=true\n");
    f.close();
    EXPECT_TRUE(Autostart::isEnabled());
}

TEST_F(AutostartTest, AFolderThatCannotBeMadeIsAReason) {
    QFile blocker(config.path() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto error = Autostart::setEnabled(true, "/usr/bin/vorla");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    EXPECT_FALSE(Autostart::isEnabled());
}
