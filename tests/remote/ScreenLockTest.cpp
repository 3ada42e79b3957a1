#include "PrivateBus.h"
#include "TestUtil.h"

#include "remote/ScreenLock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

// python3-dbusmock's logind on the test's own bus.
class LogindMock {
public:
    explicit LogindMock(const PrivateBus& bus) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"});
        m_proc.waitForStarted(5000);
    }
    ~LogindMock() {
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) m_proc.kill();
        m_proc.waitForFinished(5000);
    }

private:
    QProcess m_proc;
};

QDBusMessage call(QDBusConnection bus, QDBusMessage msg) {
    QDBusPendingCall pending = bus.asyncCall(msg, 5000);
    waitUntil([&] { return pending.isFinished(); }, 6000);
    return pending.reply();
}

}  // namespace

TEST(ScreenLock, FollowsTheSessionsLockedHint) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    LogindMock logind(bus);
    QDBusConnection conn = bus.connect("lock-test");
    ASSERT_TRUE(waitUntil([&] { return conn.interface()->isServiceRegistered("org.freedesktop.login1").value(); },
                          15000));
    auto add = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                              "org.freedesktop.DBus.Mock", "AddSession");
    add << QString("c7") << QString("seat0") << quint32(1000) << QString("user") << true;
    ASSERT_EQ(call(conn, add).type(), QDBusMessage::ReplyMessage);

    ScreenLock lock(conn, conn, "c7");
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(lock.locked());

    auto set = [&](bool on) {
        auto m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1/session/c7",
                                                "org.freedesktop.login1.Session", "SetLockedHint");
        m << on;
        return call(conn, m).type() == QDBusMessage::ReplyMessage;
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
    QProcess saver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    saver.setProcessEnvironment(env);
    saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    saver.start("/usr/bin/python3", {"-m", "dbusmock", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                     "org.freedesktop.ScreenSaver"});
    ASSERT_TRUE(saver.waitForStarted(5000));
    ASSERT_TRUE(waitUntil(
        [&] { return conn.interface()->isServiceRegistered("org.freedesktop.ScreenSaver").value(); }, 15000));
    auto add = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.DBus.Mock", "AddMethod");
    add << QString("org.freedesktop.ScreenSaver") << QString("GetActive") << QString("") << QString("b")
        << QString("ret = True");
    ASSERT_EQ(call(conn, add).type(), QDBusMessage::ReplyMessage);

    ScreenLock lock(conn, conn, "c1");
    EXPECT_TRUE(waitUntil([&] { return lock.locked(); }, 15000));
    saver.terminate();
    saver.waitForFinished(5000);
}
