#include "WaylandRig.h"

#include "platform/wayland/InhibitPortal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using wayland_test::Child;
using wayland_test::FakePortal;

namespace {

// python3-dbusmock's screen saver on the fake portal's bus, with the two
// methods keep awake uses.
class ScreenSaverMock {
public:
    explicit ScreenSaverMock(FakePortal& bus) : m_conn(bus.client()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        ok = m_proc.start("/usr/bin/python3",
                          {"-m", "dbusmock", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver"},
                          env) &&
             waitUntil([&] { return m_conn.interface()->isServiceRegistered("org.freedesktop.ScreenSaver").value(); },
                       15000) &&
             addMethod("Inhibit", "ss", "u", "ret = 4242") && addMethod("UnInhibit", "u", "", "");
    }
    bool ok = false;

    // The arguments of each call of `method` so far.
    QList<QVariantList> calls(const QString& method) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                          "org.freedesktop.DBus.Mock", "GetMethodCalls");
        msg << method;
        QList<QVariantList> out;
        const QDBusMessage reply = call(msg);
        if (reply.arguments().isEmpty()) return out;
        const auto arg = qvariant_cast<QDBusArgument>(reply.arguments().first());
        arg.beginArray();
        while (!arg.atEnd()) {
            quint64 time = 0;
            QVariantList args;
            arg.beginStructure();
            arg >> time >> args;
            arg.endStructure();
            out << args;
        }
        arg.endArray();
        return out;
    }

private:
    bool addMethod(const QString& name, const QString& in, const QString& out, const QString& code) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                          "org.freedesktop.DBus.Mock", "AddMethod");
        msg << QString("org.freedesktop.ScreenSaver") << name << in << out << code;
        return call(msg).type() == QDBusMessage::ReplyMessage;
    }
    QDBusMessage call(const QDBusMessage& msg) {
        QDBusPendingCall pending = m_conn.asyncCall(msg, 5000);
        waitUntil([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }

    QDBusConnection m_conn;
    Child m_proc;
};

}  // namespace

TEST(InhibitPortal, HeldWhileKeepAwakeRunsAndClosedOnRelease) {
    struct Row {
        const char* name;
        bool displayStaysOn;
        int flags;
    };
    const Row rows[] = {
        {"the display stays on: suspend and idle", true, 12},
        {"the display may sleep: suspend only", false, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal portal;
        if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
        InhibitPortal inhibit(portal.client());
        EXPECT_EQ(QCoro::waitFor(inhibit.hold(row.displayStaysOn)), InhibitPortal::Held::portal);
        EXPECT_EQ(inhibit.held(), InhibitPortal::Held::portal);

        const QJsonArray calls = portal.calls({"Inhibit.Inhibit"});
        ASSERT_EQ(calls.size(), 1);
        const QJsonArray args = calls[0]["args"].toArray();
        EXPECT_EQ(args[0].toString(), "") << "no parent window";
        EXPECT_EQ(args[1].toInt(), row.flags);
        EXPECT_EQ(args[2]["reason"].toString(), "Vorla keep awake");
        const QString token = args[2]["handle_token"].toString();
        ASSERT_FALSE(token.isEmpty());
        EXPECT_TRUE(portal.calls({"Request.Close"}).isEmpty()) << "released while still wanted";

        inhibit.release();
        EXPECT_EQ(inhibit.held(), InhibitPortal::Held::none);
        const QJsonArray closes = portal.waitForCalls({"Request.Close"}, 1);
        ASSERT_EQ(closes.size(), 1);
        EXPECT_TRUE(closes[0]["args"][0].toString().endsWith("/" + token)) << "closed another request";
    }
}

TEST(InhibitPortal, ReleasedBeforeThePortalAnsweredHoldsNothing) {
    FakePortal portal;
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
    InhibitPortal inhibit(portal.client());
    auto task = inhibit.hold(true);  // the call is on its way
    inhibit.release();
    EXPECT_EQ(QCoro::waitFor(std::move(task)), InhibitPortal::Held::none);
    EXPECT_EQ(inhibit.held(), InhibitPortal::Held::none);
    EXPECT_EQ(portal.waitForCalls({"Request.Close"}, 1).size(), 1) << "the late inhibition stayed";
}

TEST(InhibitPortal, APortalThatEndsTheInhibitionIsReported) {
    FakePortal portal({{"responses", QJsonObject{{"Inhibit", 2}}}});
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
    InhibitPortal inhibit(portal.client());
    QSignalSpy lost(&inhibit, &InhibitPortal::lost);
    const InhibitPortal::Held first = QCoro::waitFor(inhibit.hold(true));
    // The failure arrives after the call's reply: reported as lost, or (if
    // it overtook the reply) as never held.
    EXPECT_TRUE(waitUntil([&] { return inhibit.held() == InhibitPortal::Held::none; }, 5000));
    EXPECT_EQ(lost.count(), first == InhibitPortal::Held::portal ? 1 : 0);
}

TEST(InhibitPortal, WithoutAPortalTheScreenSaverKeepsTheDisplayOn) {
    struct Row {
        const char* name;
        bool displayStaysOn;
        InhibitPortal::Held held;
        int inhibitCalls;
    };
    const Row rows[] = {
        {"the display stays on", true, InhibitPortal::Held::screenSaver, 1},
        {"the display may sleep: nothing for the screen saver", false, InhibitPortal::Held::none, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortal bus({}, false);  // a bus without any portal
        if (!bus.skipReason().isEmpty()) GTEST_SKIP() << bus.skipReason().toStdString();
        ScreenSaverMock saver(bus);
        if (!saver.ok) GTEST_SKIP() << "python3-dbusmock's screen saver did not start";

        InhibitPortal inhibit(bus.client());
        EXPECT_EQ(QCoro::waitFor(inhibit.hold(row.displayStaysOn)), row.held);
        const QList<QVariantList> inhibits = saver.calls("Inhibit");
        ASSERT_EQ(inhibits.size(), row.inhibitCalls);
        if (row.inhibitCalls) EXPECT_EQ(inhibits[0].value(1).toString(), "Vorla keep awake");

        inhibit.release();
        QList<QVariantList> uninhibits;
        waitUntil(
            [&] {
                uninhibits = saver.calls("UnInhibit");
                return uninhibits.size() >= row.inhibitCalls;
            },
            5000);
        ASSERT_EQ(uninhibits.size(), row.inhibitCalls);
        if (row.inhibitCalls) EXPECT_EQ(uninhibits[0].value(0).toUInt(), 4242u) << "released another cookie";
    }
}
