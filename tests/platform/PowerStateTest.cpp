#include "TestUtil.h"

#include "platform/PowerState.h"

#include <gtest/gtest.h>

TEST(PowerState, ThermalStateFromTripPoints) {
    const std::pair<const char*, ThermalState> cases[] = {
        {"thermal/hot", ThermalState::critical},  // the hottest zone decides
        {"thermal/warm", ThermalState::serious},   {"thermal/cool", ThermalState::fair},
        {"thermal/broken", ThermalState::nominal}, {"thermal/none", ThermalState::nominal},
    };
    for (const auto& [dir, state] : cases) EXPECT_EQ(PowerState::thermalState(fixturePath(dir)), state) << dir;
}
