#include "TestUtil.h"

#include "metrics/Perf.h"
#include "platform/Defaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Perf, Rule) {
    struct Case {
        const char* mode;
        bool hot;
        bool lite;
    };
    const Case cases[] = {{"always", false, true}, {"never", true, false},   {"auto", true, true},
                          {"auto", false, false},  {"Always", false, false}, {"", true, true}};
    for (const auto& c : cases) EXPECT_EQ(Perf::rule(c.mode, c.hot), c.lite) << c.mode << " " << c.hot;
}

TEST(Perf, FollowsSystemStateAndSettingWithoutDirectCalls) {
    resetDefaults();
    QTemporaryDir dir;
    Defaults settings(dir.path() + QStringLiteral("/settings.json"));
    Perf perf(settings);
    perf.setSystemState(false, ThermalState::nominal);
    ASSERT_FALSE(perf.lite());
    QSignalSpy spy(&perf, &Perf::liteChanged);
    perf.setSystemState(true, ThermalState::nominal);  // power saver on
    EXPECT_TRUE(perf.lite());
    perf.setSystemState(false, ThermalState::fair);
    EXPECT_FALSE(perf.lite());
    perf.setSystemState(false, ThermalState::serious);
    EXPECT_TRUE(perf.lite());
    Defaults::shared().set("perf.reduce", "never");
    EXPECT_TRUE(perf.lite()) << "followed the process's settings, not its own";
    settings.set("perf.reduce", "never");
    EXPECT_FALSE(perf.lite());
    perf.setSystemState(false, ThermalState::critical);
    EXPECT_FALSE(perf.lite());
    const int before = spy.count();
    settings.set("interval", 3);  // unrelated writes publish nothing
    EXPECT_EQ(spy.count(), before);
    settings.set("perf.reduce", "always");
    perf.setSystemState(false, ThermalState::nominal);
    EXPECT_TRUE(perf.lite());
    settings.remove("perf.reduce");
    EXPECT_FALSE(perf.lite());
    resetDefaults();
}

// The process's one, which every view reads, follows the process's settings.
TEST(Perf, TheSharedOneFollowsTheProcesssSettings) {
    resetDefaults();
    Perf& perf = Perf::shared();
    perf.setSystemState(false, ThermalState::nominal);
    Defaults::shared().set("perf.reduce", "always");
    EXPECT_TRUE(perf.lite());
    resetDefaults();
    perf.recompute();
    EXPECT_FALSE(perf.lite());
}
