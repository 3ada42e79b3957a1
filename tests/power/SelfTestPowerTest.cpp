// "--selftest-power" of the real program, with and without a logind.

#include "PowerTestSupport.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
struct SelfTestRun {
    QString out;
    double seconds = 0;  // how long the program ran, by the test's own clock
};

SelfTestRun runSelfTest(const QString& busAddress, const QString& configHome) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.insert("PATH", "/nonexistent");  // no systemctl of the machine's
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(QCoreApplication::applicationDirPath() + "/vorla", {"--selftest-power"});
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {"did not finish", 0};
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    return {QString::fromUtf8(p.readAllStandardOutput()), double(clock.nsecsElapsed()) / 1e9};
}

// The self-test reads the real clock, and a busy machine may take seconds
// between starting the session and printing it: the remaining time printed
// lies between the session's whole span and that span less the time the
// program ran, never a fixed tenth below it.
void expectRemaining(const SelfTestRun& run, const QString& before, double span) {
    const QRegularExpressionMatch m =
        QRegularExpression(QRegularExpression::escape(before) + QStringLiteral("remaining=(-?[0-9.]+)\n"))
            .match(run.out);
    ASSERT_TRUE(m.hasMatch()) << before.toStdString() << " in:\n" << run.out.toStdString();
    const double remaining = m.captured(1).toDouble();
    EXPECT_LE(remaining, span) << run.out.toStdString();
    // One decimal is printed: half a tenth of rounding.
    EXPECT_GE(remaining, span - run.seconds - 0.05) << run.out.toStdString() << "ran " << run.seconds << " s";
}
}  // namespace

TEST(SelfTestPower, PrintsItsLinesWithAndWithoutLogind) {
    QTemporaryDir config;
    {
        const SelfTestRun run = runSelfTest("unix:path=" + config.path() + "/no-bus", config.path());
        const QString& out = run.out;
        expectRemaining(run, "start: holding=0 ", 60);
        expectRemaining(run, "extend: ", 1860);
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

    const SelfTestRun run = runSelfTest(bus.address(), config.path());
    const QString& out = run.out;
    expectRemaining(run, "start: holding=1 ", 60);
    expectRemaining(run, "extend: ", 1860);
    EXPECT_TRUE(out.contains("stop: holding=0 assertions=0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("holders: 1\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("kind=System sleep reason=Compiling")) << out.toStdString();
    QDBusConnection::disconnectFromBus(conn.name());
}
