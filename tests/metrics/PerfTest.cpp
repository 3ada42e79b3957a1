#include "TestUtil.h"

#include "metrics/Perf.h"
#include "platform/Defaults.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(Perf, Rule) {
    struct Case { const char* mode; bool hot; bool lite; };
    const Case cases[] = {{"always", false, true}, {"never", true, false}, {"auto", true, true},
                          {"auto", false, false},  {"Always", false, false}, {"", true, true}};
    for (const auto& c : cases) EXPECT_EQ(Perf::rule(c.mode, c.hot), c.lite) << c.mode << " " << c.hot;
}

TEST(Perf, FollowsSystemStateAndSettingWithoutDirectCalls) {
    resetDefaults();
    Perf& perf = Perf::shared();
    perf.setSystemState(false, ThermalState::nominal);
    ASSERT_FALSE(perf.lite());
    QSignalSpy spy(&perf, &Perf::liteChanged);
    perf.setSystemState(true, ThermalState::nominal);   // power saver on
    EXPECT_TRUE(perf.lite());
    perf.setSystemState(false, ThermalState::fair);
    EXPECT_FALSE(perf.lite());
    perf.setSystemState(false, ThermalState::serious);
    EXPECT_TRUE(perf.lite());
    Defaults::shared().set("perf.reduce", "never");
    EXPECT_FALSE(perf.lite());
    perf.setSystemState(false, ThermalState::critical);
    EXPECT_FALSE(perf.lite());
    const int before = spy.count();
    Defaults::shared().set("interval", 3);   // unrelated writes publish nothing
    EXPECT_EQ(spy.count(), before);
    Defaults::shared().set("perf.reduce", "always");
    perf.setSystemState(false, ThermalState::nominal);
    EXPECT_TRUE(perf.lite());
    resetDefaults();
    perf.recompute();
    EXPECT_FALSE(perf.lite());
}
