// The display-off time as the X server's power saving stages give it, and
// the stages set for a chosen time.

#include "platform/Dpms.h"

#include <gtest/gtest.h>

TEST(Dpms, TheDisplayOffTimeIsTheEarliestStageThatComes) {
    const struct {
        const char* name;
        Dpms::State state;
        int minutes;
    } cases[] = {
        {"off", {false, 600, 600, 600}, 0},
        {"no stage has a time", {true, 0, 0, 0}, 0},
        {"all at ten minutes", {true, 600, 600, 600}, 10},
        {"standby first", {true, 300, 600, 900}, 5},
        {"standby never, suspend first", {true, 0, 1200, 1800}, 20},
        {"only off", {true, 0, 0, 3600}, 60},
        {"part of a minute counts whole", {true, 0, 0, 61}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(Dpms::minutesOf(c.state), c.minutes) << c.name;
}

TEST(Dpms, AChosenTimeSetsEveryStageAtOnceAndReadsBack) {
    for (const int minutes : {0, 1, 10, 180, Dpms::kMaxMinutes}) {
        const auto state = Dpms::stateFor(minutes);
        ASSERT_TRUE(state) << minutes;
        EXPECT_EQ(Dpms::minutesOf(*state), minutes);
        EXPECT_EQ(state->standby, state->off) << "no earlier stage dims the display first";
    }
    EXPECT_FALSE(Dpms::stateFor(Dpms::kMaxMinutes + 1)) << "beyond the protocol's 16-bit seconds";
    EXPECT_FALSE(Dpms::stateFor(-1));
}
