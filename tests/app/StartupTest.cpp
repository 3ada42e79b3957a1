#include "TestUtil.h"

#include "app/AppDelegate.h"
#include "app/SelfTests.h"
#include "platform/Defaults.h"
#include "power/PowerManager.h"

#include <gtest/gtest.h>

TEST(Startup, DiagnosticSwitchesMatchWholeArgumentsInTableOrder) {
    struct Case { QStringList args; const char* expected; };
    const Case cases[] = {
        {{"vorla"}, nullptr},
        {{"vorla", "--selftest-devactions"}, "--selftest-devactions"},
        {{"vorla", "--selftest-power", "--selftest"}, "--selftest"},
        {{"vorla", "--selftest-dev"}, "--selftest-dev"},
        {{"vorla", "--selftest=1", "-selftest", "--selftests"}, nullptr},
        {{"vorla", "-startPage", "CPU", "--selftest-power"}, "--selftest-power"},
    };
    for (const auto& c : cases) {
        const auto got = SelfTests::requestedSwitch(c.args);
        if (c.expected) EXPECT_EQ(got, QString(c.expected)) << c.args.join(' ').toStdString();
        else EXPECT_FALSE(got.has_value()) << c.args.join(' ').toStdString();
    }
}

TEST(Startup, QuitAsksOnlyWhileOurLidClosedModeIsOn) {
    resetDefaults();
    PowerManager& pm = PowerManager::shared();
    pm.lidActive = false;
    EXPECT_TRUE(AppDelegate::shared().applicationShouldTerminate());
    pm.lidActive = true;   // turned on by another tool
    EXPECT_TRUE(AppDelegate::shared().applicationShouldTerminate());
    Defaults::shared().set("power.lidByUs", true);
    pm.lidSafetyRevert = true;   // a revert is armed: nothing to ask
    EXPECT_TRUE(AppDelegate::shared().applicationShouldTerminate());
    pm.lidActive = false;
    pm.lidSafetyRevert = false;
    resetDefaults();
}

TEST(Startup, RemotePortFallsBackInsteadOfTruncating) {
    resetDefaults();
    EXPECT_EQ(startupRemotePort(), 8765);
    Defaults::shared().set("remotePort", 70000);   // 16-bit truncation would give 4464
    EXPECT_EQ(startupRemotePort(), 8765);
    Defaults::shared().set("remotePort", 9100);
    EXPECT_EQ(startupRemotePort(), 9100);
    resetDefaults();
}
