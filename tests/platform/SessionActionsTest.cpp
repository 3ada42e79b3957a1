#include "DBusMock.h"
#include "PrivateBus.h"
#include "TestUtil.h"

#include "platform/SessionActions.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>

TEST(SessionAudio, AudioToolOutputIsParsed) {
    EXPECT_EQ(SessionActions::parseVolume("Volume: front-left: 26214 /  40% / -23.88 dB,   front-right: 26214 /  40% / "
                                          "-23.88 dB\n        balance 0.00"),
              40);
    EXPECT_EQ(SessionActions::parseVolume("Volume: mono: 98304 / 150% / 10.57 dB"), 100);
    EXPECT_EQ(SessionActions::parseVolume(""), std::nullopt);
    EXPECT_EQ(SessionActions::parseMute("Mute: yes\n"), true);
    EXPECT_EQ(SessionActions::parseMute("Mute: no\n"), false);
    EXPECT_EQ(SessionActions::parseMute("Connection failure"), std::nullopt);
}

TEST(SessionHardwareAddress, HardwareAddressesOfRealInterfacesOnly) {
    for (const char* bad : {"", "lo", "en 0", "br-1", "eth0.1", "../x"})
        EXPECT_EQ(SessionActions::hardwareAddress(bad), std::nullopt) << bad;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    QString iface;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        const QString name = QString::fromLatin1(a->ifa_name);
        if (ll->sll_halen == 6 && ll->sll_hatype != ARPHRD_LOOPBACK &&
            QRegularExpression("^[A-Za-z0-9]+$").match(name).hasMatch()) {
            iface = name;
            break;
        }
    }
    freeifaddrs(list);
    if (iface.isEmpty()) GTEST_SKIP() << "no interface with a hardware address";
    const auto mac = SessionActions::hardwareAddress(iface);
    ASSERT_TRUE(mac.has_value()) << iface.toStdString();
    EXPECT_TRUE(QRegularExpression("^([0-9a-f]{2}:){5}[0-9a-f]{2}$").match(*mac).hasMatch()) << mac->toStdString();
}

TEST(SessionLogind, SleepAndLockGoToLogind) {
    PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    DBusMock mock(bus, {"--session", "--template", "logind"});
    ASSERT_TRUE(mock.started());
    QDBusConnection conn = bus.connect("remote-actions-test");
    ASSERT_TRUE(
        waitUntil([&] { return conn.interface()->isServiceRegistered("org.freedesktop.login1").value(); }, 15000));

    // The mock's record of one method: called at least once.
    auto called = [&](const QString& method) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                          "org.freedesktop.DBus.Mock", "GetMethodCalls");
        msg << method;
        const QDBusMessage reply = conn.call(msg);
        if (reply.type() != QDBusMessage::ReplyMessage) return false;
        const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
        arg.beginArray();
        const bool any = !arg.atEnd();
        arg.endArray();
        return any;
    };
    SessionActions::suspend("remote-actions-test");
    EXPECT_TRUE(waitUntil([&] { return called("Suspend"); }, 5000));
    SessionActions::lock("remote-actions-test", "remote-actions-test", "c1");
    EXPECT_TRUE(waitUntil([&] { return called("LockSession"); }, 5000));
}
