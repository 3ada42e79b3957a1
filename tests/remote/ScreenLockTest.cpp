#include "DBusMock.h"
#include "PrivateBus.h"
#include "TestUtil.h"

#include "remote/screen/ScreenLock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <gtest/gtest.h>

TEST(ScreenLock, FollowsTheSessionsLockedHint) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    DBusMock logind(bus, {"--system", "--template", "logind"});
    QDBusConnection conn = bus.connect("lock-test");
    ASSERT_TRUE(
        waitUntil([&] { return conn.interface()->isServiceRegistered("org.freedesktop.login1").value(); }, 15000));
    auto add = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                              "org.freedesktop.DBus.Mock", "AddSession");
    add << QString("c7") << QString("seat0") << quint32(1000) << QString("user") << true;
    ASSERT_EQ(busCall(conn, add).type(), QDBusMessage::ReplyMessage);

    ScreenLock lock(conn, conn, "c7");
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(lock.locked());

    auto set = [&](bool on) {
        auto m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1/session/c7",
                                                "org.freedesktop.login1.Session", "SetLockedHint");
        m << on;
        return busCall(conn, m).type() == QDBusMessage::ReplyMessage;
    };
    ASSERT_TRUE(set(true));
    EXPECT_TRUE(waitUntil([&] { return lock.locked(); }, 15000));
    ASSERT_TRUE(set(false));
    EXPECT_TRUE(waitUntil([&] { return !lock.locked(); }, 15000));
}

TEST(ScreenLock, WithoutLockedHintTheScreensaverDecides) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection conn = bus.connect("saver-test");
    // A screensaver of the test's own that says it is active; no logind at all.
    DBusMock saver(bus, {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"});
    ASSERT_TRUE(saver.started());
    ASSERT_TRUE(
        waitUntil([&] { return conn.interface()->isServiceRegistered("org.freedesktop.ScreenSaver").value(); }, 15000));
    auto add = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.DBus.Mock", "AddMethod");
    add << QString("org.freedesktop.ScreenSaver") << QString("GetActive") << QString("") << QString("b")
        << QString("ret = True");
    ASSERT_EQ(busCall(conn, add).type(), QDBusMessage::ReplyMessage);

    ScreenLock lock(conn, conn, "c1");
    EXPECT_TRUE(waitUntil([&] { return lock.locked(); }, 15000));
}
