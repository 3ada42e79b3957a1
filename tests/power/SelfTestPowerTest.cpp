// "--selftest-power" of the real program, with and without a logind.

#include "PowerTestSupport.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
QString runSelfTest(const QString& busAddress, const QString& configHome) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.insert("PATH", "/nonexistent");   // no systemctl of the machine's
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + "/vorla", {"--selftest-power"});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return "did not finish";
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAllStandardOutput());
}
}  // namespace

// The self-test reads the real clock: a busy machine may take a moment
// between its steps, so the last tenth of the remaining seconds may be gone.
const QString kStartLine = QStringLiteral("start: holding=%1 remaining=(60\\.0|59\\.\\d)\n");
const QString kExtendLine = QStringLiteral("extend: remaining=(1860\\.0|1859\\.\\d)\n");

TEST(SelfTestPower, PrintsItsLinesWithAndWithoutLogind) {
    QTemporaryDir config;
    {
        const QString out = runSelfTest("unix:path=" + config.path() + "/no-bus", config.path());
        EXPECT_TRUE(out.contains(QRegularExpression(kStartLine.arg(0)))) << out.toStdString();
        EXPECT_TRUE(out.contains(QRegularExpression(kExtendLine))) << out.toStdString();
        EXPECT_TRUE(out.contains("stop: holding=0 assertions=0\n")) << out.toStdString();
        EXPECT_TRUE(out.contains("holders: 0\n")) << out.toStdString();
    }
    PrivateBus bus;
    QDBusConnection conn = bus.connect("selftest-power");
    DBusMock logind(bus, {"--template", "logind"});
    ASSERT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));
    QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                      "org.freedesktop.login1.Manager", "Inhibit");
    msg << QString("sleep") << QString("Builder") << QString("Compiling") << QString("block");
    const QDBusMessage reply = busCall(conn, msg);
    const auto held = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    ASSERT_TRUE(held.isValid());

    const QString out = runSelfTest(bus.address(), config.path());
    EXPECT_TRUE(out.contains(QRegularExpression(kStartLine.arg(1)))) << out.toStdString();
    EXPECT_TRUE(out.contains("stop: holding=0 assertions=0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("holders: 1\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("kind=System sleep reason=Compiling")) << out.toStdString();
    QDBusConnection::disconnectFromBus(conn.name());
}
