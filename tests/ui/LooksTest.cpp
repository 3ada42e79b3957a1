#include "PrivateBus.h"
#include "TestUtil.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "ui/Looks.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

class LooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        LookStore::shared().setPortalEnabled(false);
        LookStore::shared().setSystemDarkForTesting(false);
    }
    void TearDown() override {
        LookStore::shared().setLook(Look::gradient);
        LookStore::shared().setAppearance(Appearance::automatic);
        LookStore::shared().setSystemDarkForTesting(false);
        QCoreApplication::processEvents();
    }
};

QString windowColour() { return Theme::hexName(QApplication::palette().color(QPalette::Window)); }

}  // namespace

TEST(LookRaw, OnlyTheExactRawTextsChoose) {
    struct LookCase {
        const char* raw;
        Look look;
    } looks[] = {{"flat", Look::flat},     {"gradient", Look::gradient}, {"", Look::gradient},
                 {"Flat", Look::gradient}, {"FLAT", Look::gradient},     {" flat", Look::gradient},
                 {"plain", Look::gradient}};
    for (const auto& c : looks) EXPECT_EQ(lookFromRaw(c.raw), c.look) << c.raw;

    struct AppearanceCase {
        const char* raw;
        Appearance appearance;
    } appearances[] = {{"light", Appearance::light}, {"dark", Appearance::dark},      {"auto", Appearance::automatic},
                       {"", Appearance::automatic},  {"Dark", Appearance::automatic}, {"night", Appearance::automatic}};
    for (const auto& c : appearances) EXPECT_EQ(appearanceFromRaw(c.raw), c.appearance) << c.raw;

    for (Look l : allLooks) EXPECT_EQ(lookFromRaw(lookRaw(l)), l);
    for (Appearance a : allAppearances) EXPECT_EQ(appearanceFromRaw(appearanceRaw(a)), a);
    EXPECT_EQ(appearanceRaw(Appearance::automatic), "auto");
    EXPECT_EQ(allLooks[0], Look::flat);
    EXPECT_EQ(allAppearances[0], Appearance::automatic);
}

TEST_F(LooksTest, StoredChoicesFallBackToGradientAndAuto) {
    struct Case {
        QJsonValue look;
        QJsonValue appearance;
        Look wantLook;
        Appearance wantAppearance;
    } cases[] = {
        {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Undefined), Look::gradient, Appearance::automatic},
        {"flat", "dark", Look::flat, Appearance::dark},
        {"Flat", "Light", Look::gradient, Appearance::automatic},
        {true, 1, Look::gradient, Appearance::automatic},  // not text at all
        {"gradient", "light", Look::gradient, Appearance::light},
    };
    for (const auto& c : cases) {
        resetDefaults();
        if (!c.look.isUndefined()) Defaults::shared().set("themeStyle", c.look);
        if (!c.appearance.isUndefined()) Defaults::shared().set("appearance", c.appearance);
        EXPECT_EQ(LookStore::storedLook(), c.wantLook);
        EXPECT_EQ(LookStore::storedAppearance(), c.wantAppearance);
    }
}

TEST_F(LooksTest, SettingTheLookSavesItAndChangesTheIconLater) {
    auto& store = LookStore::shared();
    store.setLook(Look::gradient);
    QCoreApplication::processEvents();
    QSignalSpy spy(&store, &LookStore::lookChanged);

    const qint64 gradientKey = QApplication::windowIcon().cacheKey();
    store.setLook(Look::flat);
    EXPECT_EQ(Defaults::shared().string("themeStyle"), "flat");
    EXPECT_EQ(store.look(), Look::flat);
    EXPECT_TRUE(store.flat());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), gradientKey) << "the icon changes on the next turn, not at once";
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), AppIconLook::icon(Look::flat).cacheKey());

    // Assigning the same value saves again but is no change to observers.
    Defaults::shared().remove("themeStyle");
    store.setLook(Look::flat);
    EXPECT_EQ(Defaults::shared().string("themeStyle"), "flat");
    EXPECT_EQ(spy.count(), 1);

    // Back to gradient restores the application's own icon.
    store.setLook(Look::gradient);
    QCoreApplication::processEvents();
    EXPECT_EQ(Defaults::shared().string("themeStyle"), "gradient");
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), AppIconLook::icon(Look::gradient).cacheKey());
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(LooksTest, ExplicitAppearanceOverridesTheDesktopAndAutoFollowsIt) {
    auto& store = LookStore::shared();
    QSignalSpy dark(&store, &LookStore::darkChanged);

    store.setAppearance(Appearance::dark);
    EXPECT_EQ(Defaults::shared().string("appearance"), "dark");
    EXPECT_FALSE(Theme::isDark()) << "applied on the next turn";
    QCoreApplication::processEvents();
    EXPECT_TRUE(Theme::isDark());
    EXPECT_TRUE(store.dark());
    EXPECT_EQ(Theme::hexName(Theme::surface()), "#151826");
    EXPECT_EQ(windowColour(), "#0B0C14");
    EXPECT_EQ(dark.count(), 1);

    // A light desktop does not matter while dark is chosen.
    store.setSystemDarkForTesting(false);
    EXPECT_TRUE(Theme::isDark());

    // "auto" returns to the desktop's setting, and follows it without a restart.
    store.setAppearance(Appearance::automatic);
    QCoreApplication::processEvents();
    EXPECT_EQ(Defaults::shared().string("appearance"), "auto");
    EXPECT_FALSE(Theme::isDark());
    EXPECT_EQ(windowColour(), "#F4F5FA");
    store.setSystemDarkForTesting(true);
    EXPECT_TRUE(Theme::isDark());
    EXPECT_EQ(windowColour(), "#0B0C14");
    store.setSystemDarkForTesting(false);
    EXPECT_FALSE(Theme::isDark());

    store.setSystemDarkForTesting(true);
    store.setAppearance(Appearance::light);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Theme::isDark());
    EXPECT_EQ(Theme::hexName(Theme::surface()), "#FFFFFF");
}

TEST_F(LooksTest, ApplyAppearanceNeverActsSynchronously) {
    LookStore::applyAppearance(Appearance::dark);
    EXPECT_FALSE(Theme::isDark());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Theme::isDark());
    LookStore::applyAppearance(Appearance::light);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Theme::isDark());
}

TEST(LookPalettes, FollowTheTokens) {
    const QPalette light = LookStore::lightPalette(), dark = LookStore::darkPalette();
    EXPECT_EQ(light.color(QPalette::Window), Theme::token(Theme::Token::bg, false));
    EXPECT_EQ(dark.color(QPalette::Window), Theme::token(Theme::Token::bg, true));
    EXPECT_EQ(light.color(QPalette::Base), Theme::token(Theme::Token::surface, false));
    EXPECT_EQ(dark.color(QPalette::Base), Theme::token(Theme::Token::surface, true));
    EXPECT_EQ(dark.color(QPalette::Highlight), Theme::token(Theme::Token::accent, true));
    EXPECT_EQ(dark.color(QPalette::WindowText), Theme::text(true));
    EXPECT_EQ(light.color(QPalette::Disabled, QPalette::Text), Theme::token(Theme::Token::muted, false));
}

TEST(PortalScheme, ReadsTheNumberHoweverItIsWrapped) {
    EXPECT_FALSE(LookStore::schemePrefersDark(0));
    EXPECT_TRUE(LookStore::schemePrefersDark(1));
    EXPECT_FALSE(LookStore::schemePrefersDark(2));

    const QVariant once = QVariant::fromValue(QDBusVariant(QVariant(uint(1))));
    const QVariant twice = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(uint(2))))));
    struct Case {
        QVariant reply;
        std::optional<uint> want;
    } cases[] = {
        {QVariant(uint(1)), 1u},
        {once, 1u},
        {twice, 2u},
        {QVariant(QStringLiteral("dark")), std::nullopt},
        {QVariant(-1), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LookStore::schemeFromReply(c.reply), c.want);
}

TEST(AppIcon, BothLooksDrawAFinishedRoundedIcon) {
    for (Look l : allLooks) {
        SCOPED_TRACE(lookRaw(l).toStdString());
        const QImage img = AppIconLook::render(l, 128);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(128, 128));
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "rounded corners";
        EXPECT_EQ(qAlpha(img.pixel(64, 20)), 255) << "opaque body";
        EXPECT_FALSE(AppIconLook::icon(l).isNull());
        EXPECT_FALSE(AppIconLook::icon(l).availableSizes().isEmpty());
    }
    const QImage flat = AppIconLook::render(Look::flat, 64), gradient = AppIconLook::render(Look::gradient, 64);
    EXPECT_NE(flat, gradient);
    // The flat body is the dark surface; the gradient body starts indigo.
    EXPECT_EQ(Theme::hexName(QColor(flat.pixel(6, 32))).toStdString(), "#151826");
    const QColor g(gradient.pixel(10, 10));
    EXPECT_GT(g.blue(), g.green());
    EXPECT_TRUE(AppIconLook::render(Look::flat, 0).isNull());
}

// ---- The desktop's colour scheme over D-Bus -----------------------------------

namespace {

const char* kPath = "/org/freedesktop/portal/desktop";
const char* kIface = "org.freedesktop.portal.Settings";

// The settings portal as current desktops serve it (ReadOne), or as older
// ones did (only Read, which wraps the value in a second variant).
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 0;
    bool hasScheme = true;
    bool readOneAvailable = true;
    int calls = 0;

public slots:
    QDBusVariant ReadOne(const QString& ns, const QString& key, const QDBusMessage& msg) {
        ++calls;
        if (!readOneAvailable) {
            msg.setDelayedReply(true);
            reply(msg, msg.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne"));
            return {};
        }
        return answer(ns, key, msg);
    }
    QDBusVariant Read(const QString& ns, const QString& key, const QDBusMessage& msg) {
        ++calls;
        const QDBusVariant inner = answer(ns, key, msg);
        return QDBusVariant(QVariant::fromValue(inner));
    }

public:
    QDBusConnection* conn = nullptr;

private:
    QDBusVariant answer(const QString& ns, const QString& key, const QDBusMessage& msg) {
        if (ns != "org.freedesktop.appearance" || key != "color-scheme" || !hasScheme) {
            msg.setDelayedReply(true);
            reply(msg, msg.createErrorReply("org.freedesktop.portal.Error.NotFound", "not found"));
            return {};
        }
        return QDBusVariant(QVariant(scheme));
    }
    void reply(const QDBusMessage&, const QDBusMessage& r) { conn->send(r); }
};

class PortalTest : public LooksTest {
protected:
    void SetUp() override {
        LooksTest::SetUp();
        if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        server = bus.connect("vorla-test-portal");
        ASSERT_TRUE(server.isConnected());
        portal.conn = &server;
        ASSERT_TRUE(server.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService("org.freedesktop.portal.Desktop"));
        client = bus.connect("vorla-test-client");
        ASSERT_TRUE(client.isConnected());
        LinuxDesktop::instance().setBusForTesting(bus.address());
        LookStore::shared().setPortalEnabled(true);
    }
    void TearDown() override {
        LookStore::shared().setPortalEnabled(false);
        LooksTest::TearDown();
        LinuxDesktop::instance().setBusForTesting(std::nullopt);
    }
    void announce(uint scheme) {
        QDBusMessage sig = QDBusMessage::createSignal(kPath, kIface, "SettingChanged");
        sig << QString("org.freedesktop.appearance") << QString("color-scheme")
            << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        server.send(sig);
    }
    PrivateBus bus;
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    FakePortal portal;
};

}  // namespace

TEST_F(PortalTest, AutoAsksTheDesktopAndFollowsItsChanges) {
    portal.scheme = 1;
    LookStore::shared().setAppearance(Appearance::automatic);
    EXPECT_TRUE(waitUntil([&] { return Theme::isDark(); }, 15000));
    EXPECT_GE(portal.calls, 1);

    // The desktop switches to light, then back to dark: no restart needed.
    announce(2);
    EXPECT_TRUE(waitUntil([&] { return !Theme::isDark(); }, 15000));
    announce(1);
    EXPECT_TRUE(waitUntil([&] { return Theme::isDark(); }, 15000));

    // An explicit choice wins over what the desktop announces: the desktop
    // goes light and back to dark, and the choice stays once both are heard.
    LookStore::shared().setAppearance(Appearance::light);
    QSignalSpy heard(&Desktop::shared(), &Desktop::colorSchemeChanged);
    announce(2);
    announce(1);
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }, 15000));
    EXPECT_EQ(heard.last().at(0).toUInt(), 1u);
    EXPECT_FALSE(Theme::isDark());
}

TEST_F(PortalTest, OlderPortalIsAskedThroughRead) {
    portal.scheme = 1;
    portal.readOneAvailable = false;
    LookStore::shared().setAppearance(Appearance::automatic);
    EXPECT_TRUE(waitUntil([&] { return Theme::isDark(); }, 15000));
    EXPECT_EQ(portal.calls, 2);
}

TEST_F(PortalTest, NoSchemeOnTheDesktopMeansLight) {
    LookStore::shared().setSystemDarkForTesting(true);  // an earlier answer said dark
    portal.hasScheme = false;
    LookStore::shared().setAppearance(Appearance::automatic);
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] { return !Theme::isDark(); }, 15000));
    EXPECT_EQ(portal.calls, 1);
}

#include "LooksTest.moc"
