#include "TestUtil.h"
#include "ui/Looks.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <cmath>
#include <gtest/gtest.h>

namespace {

struct PairCase {
    Page page;
    const QColor& (*first)();
    const QColor& (*second)();
};

const PairCase kPairs[] = {
    {Page::dashboard, Theme::indigo, Theme::purple}, {Page::cpu, Theme::blue, Theme::cyan},
    {Page::gpu, Theme::purple, Theme::pink},         {Page::ram, Theme::orange, Theme::yellow},
    {Page::disk, Theme::green, Theme::mint},         {Page::sensors, Theme::red, Theme::orange},
    {Page::network, Theme::cyan, Theme::blue},       {Page::battery, Theme::green, Theme::lime},
    {Page::power, Theme::orange, Theme::pink},       {Page::developer, Theme::indigo, Theme::cyan},
    {Page::bluetooth, Theme::blue, Theme::indigo},   {Page::remote, Theme::mint, Theme::cyan},
    {Page::settings, Theme::indigo, Theme::purple},
};

QColor stop(const QGradient& g, int i) { return g.stops().at(i).second; }

class PageColorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        wasDark = Theme::isDark();
    }
    void TearDown() override {
        LookStore::shared().setLook(Look::gradient);
        QCoreApplication::processEvents();
        Theme::setDark(wasDark);
    }
    bool wasDark = false;
};

}  // namespace

TEST_F(PageColorsTest, GradientLookGivesEachPageItsPair) {
    ASSERT_EQ(std::size(kPairs), allPages.size());
    for (const auto& c : kPairs) {
        SCOPED_TRACE(pageTitle(c.page).toStdString());
        const auto colors = pageColors(c.page, Look::gradient);
        EXPECT_EQ(colors[0], c.first());
        EXPECT_EQ(colors[1], c.second());
        EXPECT_EQ(pageTint(c.page, Look::gradient), c.first());

        const QRectF r(10, 20, 100, 50);
        const QLinearGradient g = pageGradient(c.page, r, Look::gradient);
        EXPECT_EQ(g.start(), r.topLeft());
        EXPECT_EQ(g.finalStop(), r.bottomRight());
        ASSERT_EQ(g.stops().size(), 2);
        EXPECT_EQ(stop(g, 0), c.first());
        EXPECT_EQ(stop(g, 1), c.second());
    }
}

TEST_F(PageColorsTest, NamedTintsAndSharedPairs) {
    EXPECT_EQ(pageTint(Page::sensors, Look::gradient), Theme::red());
    EXPECT_EQ(pageTint(Page::network, Look::gradient), Theme::cyan());
    EXPECT_EQ(pageTint(Page::battery, Look::gradient), Theme::green());
    EXPECT_EQ(pageColors(Page::dashboard, Look::gradient), pageColors(Page::settings, Look::gradient));
}

TEST_F(PageColorsTest, FlatLookGivesEveryPageTheSameColoursInEachAppearance) {
    for (bool dark : {false, true}) {
        Theme::setDark(dark);
        for (Page p : allPages) {
            SCOPED_TRACE(pageTitle(p).toStdString());
            const auto colors = pageColors(p, Look::flat);
            EXPECT_EQ(colors[0], Theme::data());
            EXPECT_EQ(colors[1], Theme::data());
            EXPECT_EQ(pageTint(p, Look::flat), Theme::iconTint());
            const QRectF r(0, 0, 80, 40);
            const QLinearGradient g = pageGradient(p, r, Look::flat);
            EXPECT_EQ(g.start(), r.topLeft());
            EXPECT_EQ(g.finalStop(), r.bottomLeft()) << "top to bottom";
            EXPECT_EQ(stop(g, 0), Theme::accent());
            EXPECT_EQ(stop(g, 1), Theme::accent());
        }
    }
}

TEST_F(PageColorsTest, ReadsTheLookInForceAtEachCall) {
    LookStore::shared().setLook(Look::gradient);
    EXPECT_EQ(pageColors(Page::cpu)[0], Theme::blue());
    EXPECT_EQ(pageTint(Page::cpu), Theme::blue());
    LookStore::shared().setLook(Look::flat);
    EXPECT_EQ(pageColors(Page::cpu)[0], Theme::data());
    EXPECT_EQ(pageTint(Page::cpu), Theme::iconTint());
    EXPECT_EQ(stop(pageGradient(Page::cpu), 0), Theme::accent());
}

TEST_F(PageColorsTest, GradientWithoutRectSpansTheShapeItFills) {
    const QLinearGradient g = pageGradient(Page::gpu, Look::gradient);
    EXPECT_EQ(g.coordinateMode(), QGradient::ObjectBoundingMode);
    EXPECT_EQ(g.start(), QPointF(0, 0));
    EXPECT_EQ(g.finalStop(), QPointF(1, 1));
}

TEST(HeatColor, FollowsTheScaleAndStaysValidPastItsEnds) {
    const double nan = std::nan("");
    struct Case {
        double t;
        double hue, sat, val;
    } cases[] = {
        {0.0, 0.38, 0.80, 0.95},
        {0.25, 0.325, 0.80, 0.95},
        {0.49, 0.2722, 0.80, 0.95},
        {0.5, 0.27, 0.85, 0.98},
        {0.75, 0.135, 0.85, 0.98},
        {1.0, 0.0, 0.85, 0.98},
        // Past the top of the scale (about 99 °C on a 0…110 scale and up) the
        // hue would go negative: it holds at red.
        {1.009, 0.0, 0.85, 0.98},
        {2.0, 0.0, 0.85, 0.98},
        {1e9, 0.0, 0.85, 0.98},
        {-1.0, 0.60, 0.80, 0.95},
        {-10.0, 1.0, 0.80, 0.95},
        {nan, 0.38, 0.80, 0.95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(heatHue(c.t), c.hue, 1e-9);
        const QColor col = heatColor(c.t);
        ASSERT_TRUE(col.isValid());
        EXPECT_EQ(col.alpha(), 255);
        // Hue 0 and 1 are the same red; QColor reports both as 0.
        const double hue = col.hsvHueF() < 0 ? 0 : col.hsvHueF();
        EXPECT_NEAR(std::fmod(hue, 1.0), std::fmod(c.hue, 1.0), 1e-3);
        EXPECT_NEAR(col.hsvSaturationF(), c.sat, 1e-3);
        EXPECT_NEAR(col.valueF(), c.val, 1e-3);
    }
}

TEST(HeatColor, HottestSensorRingEndIsRed) {
    // A 100 °C reading on the 0…110 scale: ring end colour h(1.009).
    const QColor end = heatColor(100.0 / 110.0 + 0.1);
    EXPECT_TRUE(end.isValid());
    EXPECT_EQ(end.hsvHue(), 0);
    EXPECT_GT(end.red(), 200);
}
