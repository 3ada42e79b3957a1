#include "DBusTestSupport.h"

#include "platform/Desktop.h"
#include "platform/StatusNotifierItem.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace dbustest;

TEST(DesktopPanel, IsDarkOnGnomeShellElseFollowsTheScheme) {
    struct Case {
        const char* name;
        const char* currentDesktop;
        bool shellOnBus;
        uint scheme;
        bool dark;
    } cases[] = {
        {"GNOME Shell, light scheme", "GNOME", false, 2, true},
        {"GNOME Shell, no preference", "GNOME", false, 0, true},
        {"Ubuntu's GNOME", "ubuntu:GNOME", false, 0, true},
        {"lower case", "gnome", false, 2, true},
        {"Shell on the bus, variable unset", "", true, 2, true},
        {"GNOME Flashback runs its own panel", "GNOME-Flashback:GNOME", false, 2, false},
        {"GNOME Flashback, dark scheme", "GNOME-Flashback:GNOME", false, 1, true},
        {"KDE, dark scheme", "KDE", false, 1, true},
        {"KDE, light scheme", "KDE", false, 2, false},
        {"XFCE, no preference", "XFCE", false, 0, false},
        {"a name that only contains GNOME", "GNOMEISH", false, 0, false},
        {"nothing known", "", false, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Desktop::panelIsDark(c.currentDesktop, c.shellOnBus, c.scheme), c.dark) << c.name;
}

namespace {

class DesktopBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        desktop().setCurrentDesktopForTesting(QString("KDE"));
        desktop().setColorSchemeForTesting(0);
        desktop().setBusForTesting(bus.address());
        desktop().setPortalEnabled(true);
    }
    void TearDown() override {
        desktop().setPortalEnabled(false);
        desktop().setBusForTesting(std::nullopt);
        desktop().setCurrentDesktopForTesting(std::nullopt);
        desktop().setColorSchemeForTesting(0);
        portal.reset();
        QDBusConnection::disconnectFromBus("desktop-test-shell");
    }
    static LinuxDesktop& desktop() { return LinuxDesktop::instance(); }
    PrivateBus bus;
    std::unique_ptr<FakePortal> portal;
};

}  // namespace

TEST_F(DesktopBus, FollowsThePortalsSchemeAndThePanelWithIt) {
    portal = std::make_unique<FakePortal>(bus.address(), 1);
    ASSERT_TRUE(portal->ok);
    QSignalSpy scheme(&desktop(), &Desktop::colorSchemeChanged);
    QSignalSpy panel(&desktop(), &Desktop::panelDarkChanged);
    EXPECT_FALSE(desktop().panelIsDark());

    desktop().followColorScheme();
    ASSERT_TRUE(waitFor([&] { return desktop().colorScheme() == 1; }));
    EXPECT_TRUE(desktop().prefersDark());
    EXPECT_TRUE(desktop().panelIsDark());
    ASSERT_GE(panel.count(), 1);
    EXPECT_TRUE(panel.last()[0].toBool());

    portal->announce(2);
    ASSERT_TRUE(waitFor([&] { return desktop().colorScheme() == 2; }));
    EXPECT_FALSE(desktop().panelIsDark());
    EXPECT_FALSE(panel.last()[0].toBool());
    EXPECT_EQ(scheme.last()[0].toUInt(), 2u);
}

TEST_F(DesktopBus, NoPortalMeansNoPreference) {
    desktop().setColorSchemeForTesting(1);
    desktop().followColorScheme();
    ASSERT_TRUE(waitFor([&] { return desktop().colorScheme() == 0; }));
    EXPECT_FALSE(desktop().panelIsDark());
}

TEST_F(DesktopBus, GnomeShellOnTheBusMakesThePanelDark) {
    desktop().setCurrentDesktopForTesting(QString());
    desktop().setColorSchemeForTesting(2);
    EXPECT_FALSE(desktop().panelIsDark());
    QSignalSpy panel(&desktop(), &Desktop::panelDarkChanged);

    QDBusConnection shell = QDBusConnection::connectToBus(bus.address(), "desktop-test-shell");
    ASSERT_TRUE(shell.registerService("org.gnome.Shell"));
    ASSERT_TRUE(waitFor([&] { return desktop().panelIsDark(); }));
    ASSERT_GE(panel.count(), 1);
    EXPECT_TRUE(panel.last()[0].toBool());

    shell.unregisterService("org.gnome.Shell");
    ASSERT_TRUE(waitFor([&] { return !desktop().panelIsDark(); }));
}

TEST_F(DesktopBus, OpensConnectionsOfTheirOwnOnTheSameBus) {
    QDBusConnection a = desktop().openSessionConnection("desktop-test-a");
    QDBusConnection b = desktop().openSessionConnection("desktop-test-b");
    ASSERT_TRUE(a.isConnected());
    ASSERT_TRUE(b.isConnected());
    EXPECT_NE(a.baseService(), b.baseService());
    EXPECT_TRUE(desktop().sessionBus().interface()->isServiceRegistered(a.baseService()).value());
    QDBusConnection::disconnectFromBus("desktop-test-a");
    QDBusConnection::disconnectFromBus("desktop-test-b");
}

TEST_F(DesktopBus, TheDBusTrayIsAskedOnTheDesktopsBus) {
    StatusNotifierTray& tray = desktop().statusNotifierTray();
    ASSERT_TRUE(waitFor([&] { return tray.state() != StatusNotifierTray::State::unknown; }));
    EXPECT_FALSE(tray.available());
    FakeWatcher watcher(bus.address(), true);
    ASSERT_TRUE(waitFor([&] { return tray.available(); }));
}
