#include "TestUtil.h"

#include "metrics/Format.h"
#include "metrics/Page.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

TEST(Format, ByteCounts) {
    struct Case {
        double in;
        const char* bytes;
        const char* rate;
    };
    const Case cases[] = {
        {0, "Zero KB", "Zero KB/s"},
        {512, "512 bytes", "512 bytes/s"},
        {1, "1 byte", "1 byte/s"},
        {1600, "2 KB", "2 KB/s"},
        {1572864, "1.5 MB", "1.6 MB/s"},
        {2500000, "2.4 MB", "2.5 MB/s"},
        {17179869184.0, "16 GB", "17.18 GB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmtBytes(c.in), QString::fromUtf8(c.bytes)) << c.in;
        EXPECT_EQ(fmtRate(c.in), QString::fromUtf8(c.rate)) << c.in;
    }
}

TEST(Format, NegativeAndNonFiniteCounts) {
    EXPECT_EQ(fmtRate(-5), "Zero KB/s");
    EXPECT_EQ(fmtBytes(-1572864), "-1.5 MB");
    EXPECT_EQ(fmtRate(std::nan("")), "Zero KB/s");
    EXPECT_EQ(fmtBytes(std::numeric_limits<double>::infinity()), "Zero KB");
    EXPECT_FALSE(fmtBytes(1e30).isEmpty());
}

TEST(Format, Uptime) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 hours, 0 min"},    {3599, "0 hours, 59 min"},   {3600, "1 hour, 0 min"},
        {7260, "2 hours, 1 min"}, {86399, "23 hours, 59 min"}, {86400, "1 day, 0 hours"},
        {90000, "1 day, 1 hour"}, {172800, "2 days, 0 hours"}, {200000, "2 days, 7 hours"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(fmtUptime(s), text) << s;
}

TEST(Format, TemperatureFollowsUnitSetting) {
    resetDefaults();
    EXPECT_EQ(fmtTemp(45.4), QString::fromUtf8("45°C"));
    EXPECT_EQ(fmtTemp(-0.4), QString::fromUtf8("-0°C"));
    Defaults::shared().set("tempUnit", "F");
    EXPECT_EQ(fmtTemp(45.4), QString::fromUtf8("114°F"));
    Defaults::shared().set("tempUnit", "f");
    EXPECT_EQ(fmtTemp(45.4), QString::fromUtf8("45°C"));
    resetDefaults();
}

TEST(Format, Durations) {
    const std::tuple<double, const char*, const char*> cases[] = {
        {0, "1m", "00:00"},         {0.2, "1m", "00:01"},        {59.1, "1m", "01:00"},
        {120, "2m", "02:00"},       {307, "5m", "05:07"},        {3599.5, "1h 0m", "1:00:00"},
        {3725, "1h 2m", "1:02:05"}, {5400, "1h 30m", "1:30:00"}, {-30, "1m", "00:-30"},
    };
    for (const auto& [s, shortText, countdown] : cases) {
        EXPECT_EQ(fmtShort(s), shortText) << s;
        if (s >= 0) { EXPECT_EQ(fmtCountdown(s), countdown) << s; }
    }
    const std::pair<int, const char*> minutes[] = {{0, "Never"},    {5, "5 min"},     {59, "59 min"}, {60, "1 h"},
                                                   {61, "1 h 1 m"}, {90, "1 h 30 m"}, {180, "3 h"}};
    for (const auto& [m, text] : minutes) EXPECT_EQ(fmtMinutes(m), text) << m;
}

TEST(Page, TitlesNeedsAndPercentages) {
    EXPECT_EQ(pageFromTitle("Dashboard"), Page::dashboard);
    for (const char* bad : {"dashboard", " CPU", ""}) EXPECT_FALSE(pageFromTitle(bad).has_value()) << bad;
    EXPECT_EQ(allPages.front(), Page::dashboard);
    EXPECT_EQ(allPages.back(), Page::settings);
    EXPECT_EQ(pageTitle(Page::ram), "RAM");
    EXPECT_EQ(pageNeed(Page::settings), Need());
    EXPECT_EQ(pageNeed(std::nullopt), pageNeed(Page::dashboard));
    const int needs[] = {16511, 321, 514, 260, 1032, 192, 6160, 16416, 32, 512, 8192, 4112, 0};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(pageNeed(allPages[i]).toInt(), needs[i]) << i;
    EXPECT_EQ(overviewNeed.toInt(), 8319);
    EXPECT_EQ(remoteNeed.toInt(), 4479);
    for (Page p : allPages) {
        EXPECT_FALSE(pageDefaultOn(p));
        EXPECT_EQ(pageHasModule(p), p != Page::dashboard && p != Page::remote && p != Page::settings);
    }
    const std::pair<double, const char*> pct[] = {{0.125, "13%"},
                                                  {-0.125, "-13%"},
                                                  {0.004, "0%"},
                                                  {1.0, "100%"},
                                                  {1.5, "150%"},
                                                  {std::nan(""), "0%"},
                                                  {std::numeric_limits<double>::infinity(), "0%"}};
    for (const auto& [f, text] : pct) EXPECT_EQ(pctText(f), text) << f;
}
