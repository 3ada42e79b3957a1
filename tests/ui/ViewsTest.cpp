// The value views: the numbers they derive from their values, what a broken
// reading (NaN, infinity) turns into, and how saver mode stills them.

#include "TestUtil.h"

#include "metrics/Perf.h"
#include "platform/Defaults.h"
#include "ui/Bars.h"
#include "ui/BatteryView.h"
#include "ui/DualChart.h"
#include "ui/FanView.h"
#include "ui/HistoryChart.h"
#include "ui/ProcessTable.h"
#include "ui/RingGauge.h"
#include "ui/Sparkline.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"
#include "ui/ViewPaint.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Draws into a transparent image at twice the density, as on a HiDPI screen.
QImage render(QSize size, const std::function<void(QPainter&)>& draw) {
    QImage img(size * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    QPainter p(&img);
    draw(p);
    p.end();
    return img;
}

QVector<Point> series(std::initializer_list<double> values, double t0 = 1000) {
    QVector<Point> out;
    quint64 id = 0;
    for (double v : values) out.append(Point{++id, t0 + 2.0 * id, v});
    return out;
}

void setLite(bool on) {
    if (on)
        Defaults::shared().set("perf.reduce", QStringLiteral("always"));
    else
        Defaults::shared().set("perf.reduce", QStringLiteral("never"));
    QCoreApplication::processEvents();
    ASSERT_EQ(Perf::shared().lite(), on);
}

class LiteGuard {
public:
    ~LiteGuard() { Defaults::shared().remove("perf.reduce"); }
};

// ---- Ring ------------------------------------------------------------------

struct RingCase {
    double value;
    double shown;
    const char* headline;
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << "value " << c.value; }

class RingShown : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingShown, ClampsAndRoundsToAWholePercent) {
    const RingCase c = GetParam();
    EXPECT_DOUBLE_EQ(Ring::shown(c.value), c.shown) << c.value;
    EXPECT_EQ(Ring::percentText(Ring::shown(c.value)), QString::fromUtf8(c.headline)) << c.value;
}

INSTANTIATE_TEST_SUITE_P(Table, RingShown,
                         ::testing::Values(RingCase{0, 0, "0%"}, RingCase{-0.4, 0, "0%"}, RingCase{0.0049, 0, "0%"},
                                           RingCase{0.005, 0.01, "1%"}, RingCase{0.296, 0.3, "30%"},
                                           RingCase{1.7, 1, "100%"}, RingCase{0.29, 0.29, "29%"},
                                           RingCase{0.57, 0.57, "57%"}, RingCase{0.58, 0.58, "58%"},
                                           RingCase{kNaN, 0, "0%"}, RingCase{kInf, 0, "0%"}, RingCase{-kInf, 0, "0%"}));

TEST(Ring, MeasuresFollowTheSize) {
    const Ring::Metrics m = Ring::metrics(78);
    EXPECT_NEAR(m.lineWidth, 8.97, 1e-9);
    EXPECT_NEAR(m.headline, 18.72, 1e-9);
    EXPECT_NEAR(m.caption, 8.58, 1e-9);
    EXPECT_NEAR(m.glowRadius, 6.24, 1e-9);
}

TEST(Ring, ZeroStillShowsADotAndAShortGradient) {
    EXPECT_DOUBLE_EQ(Ring::arcEnd(0), 0.003);
    EXPECT_DOUBLE_EQ(Ring::gradientSweep(0), 18);
    EXPECT_DOUBLE_EQ(Ring::arcEnd(0.85), 0.85);
    EXPECT_DOUBLE_EQ(Ring::gradientSweep(1), 360);
}

TEST(Ring, GradientRunEndsWhereItBegan) {
    const QColor c = Theme::orange();
    const QList<QColor> one = Ring::gradientRun({c});
    ASSERT_EQ(one.size(), 3);
    EXPECT_EQ(one[0], c);
    EXPECT_EQ(one[1].rgb(), c.rgb());
    EXPECT_NEAR(one[1].alphaF(), 0.6, 0.01);
    EXPECT_EQ(one[2], c);
    const QList<QColor> two = Ring::gradientRun({Theme::blue(), Theme::cyan()});
    EXPECT_EQ(two, (QList<QColor>{Theme::blue(), Theme::cyan(), Theme::blue()}));
}

TEST(Ring, GivenTextReplacesTheHeadlineButNotTheArc) {
    Ring ring(0.85, {Theme::blue()}, 60, QStringLiteral("Good"));
    EXPECT_DOUBLE_EQ(ring.drawnValue(), 0.85);
    EXPECT_EQ(*ring.values().text, QStringLiteral("Good"));
}

TEST(Ring, RepaintFollowsValueLookAndAppearance) {
    // The widget keeps its last dial; every input of the dial must renew it.
    auto shot = [](Ring& r) {
        QImage img(r.sizeHint() * 2, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(2);
        img.fill(Qt::transparent);
        r.resize(r.sizeHint());
        r.render(&img);
        return img;
    };
    LookStore::shared().setLook(Look::gradient);
    Ring a(0.2, {Theme::blue(), Theme::cyan()}, 60), b(0.8, {Theme::blue(), Theme::cyan()}, 60);
    const QImage low = shot(a);
    a.setValue(0.8);
    const QImage high = shot(a);
    EXPECT_NE(low, high);
    EXPECT_EQ(high, shot(b));
    LookStore::shared().setLook(Look::flat);
    EXPECT_NE(shot(a), high);
    EXPECT_EQ(shot(a), shot(b));
    LookStore::shared().setLook(Look::gradient);
    const bool dark = Theme::isDark();
    Theme::setDark(!dark);
    EXPECT_NE(shot(a), high);
    Theme::setDark(dark);
    EXPECT_EQ(shot(a), high);
}

// ---- Not-finite values draw as 0 --------------------------------------------

struct NonFiniteCase {
    const char* view;
    std::function<void(QPainter&, double)> draw;  // draws the view with the given value
    QSize size;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.view; }

class NonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFinite, DrawsExactlyAsZero) {
    const NonFiniteCase& c = GetParam();
    for (Look look : allLooks) {
        LookStore::shared().setLook(look);
        const QImage zero = render(c.size, [&](QPainter& p) { c.draw(p, 0); });
        for (double bad : {kNaN, kInf, -kInf}) {
            const QImage img = render(c.size, [&](QPainter& p) { c.draw(p, bad); });
            EXPECT_EQ(img, zero) << c.view << " with " << bad << " in look " << int(look);
        }
    }
    LookStore::shared().setLook(Look::gradient);
}

INSTANTIATE_TEST_SUITE_P(
    Views, NonFinite,
    ::testing::Values(
        NonFiniteCase{"ring",
                      [](QPainter& p, double v) {
                          Ring::Values r{v, {Theme::blue(), Theme::cyan()}, 60, std::nullopt, QStringLiteral("CPU")};
                          Ring::paint(p, QRectF(10, 10, 60, 60), r, v, LookStore::shared().look(), false);
                      },
                      {80, 80}},
        NonFiniteCase{"glow bar",
                      [](QPainter& p, double v) {
                          GlowBar::paint(p, QRectF(0, 0, 200, 24),
                                         GlowBar::Values{"Load", v, {Theme::blue()}, std::nullopt, false}, v,
                                         LookStore::shared().look());
                      },
                      {200, 24}},
        NonFiniteCase{"heat bar",
                      [](QPainter& p, double v) {
                          GlowBar::paint(p, QRectF(0, 0, 200, 24), GlowBar::Values{"Load", v, {}, std::nullopt, true},
                                         v, LookStore::shared().look());
                      },
                      {200, 24}},
        NonFiniteCase{"stack bar",
                      [](QPainter& p, double v) {
                          StackBar::paint(p, QRectF(0, 0, 200, 14), {{0.3, Theme::blue()}, {v, Theme::pink()}},
                                          LookStore::shared().look());
                      },
                      {200, 14}},
        NonFiniteCase{"history chart",
                      [](QPainter& p, double v) {
                          HistoryChart::Values h{
                              HistoryChart::sanitized(series({0.2, v, 0.4, v})), {Theme::blue()}, true, 100, {}, {}};
                          HistoryChart::paint(p, QRectF(0, 0, 240, 100), h, 1006.0, LookStore::shared().look());
                      },
                      {240, 100}},
        NonFiniteCase{"rate chart",
                      [](QPainter& p, double v) {
                          HistoryChart::Values h{
                              HistoryChart::sanitized(series({2e5, v, 4e5})), {Theme::blue()}, false, 100, {}, {}};
                          HistoryChart::paint(p, QRectF(0, 0, 240, 100), h, 1004.0, LookStore::shared().look());
                      },
                      {240, 100}},
        NonFiniteCase{"dual chart",
                      [](QPainter& p, double v) {
                          DualChart::Values d{HistoryChart::sanitized(series({1e3, v, 3e3})),
                                              HistoryChart::sanitized(series({v, 5e2})), "Read", "Write", 100};
                          DualChart::paint(p, QRectF(0, 0, 240, 100), d, LookStore::shared().look());
                      },
                      {240, 100}},
        NonFiniteCase{"sparkline",
                      [](QPainter& p, double v) {
                          Sparkline::paint(
                              p, QRectF(0, 0, 120, 30),
                              Sparkline::Values{HistoryChart::sanitized(series({v, 0.5, v})), {Theme::green()}, true},
                              LookStore::shared().look());
                      },
                      {120, 30}},
        NonFiniteCase{"battery",
                      [](QPainter& p, double v) {
                          BatteryShape::paint(p, QPointF(0, 0), 60, BatteryShape::level(v), true, 1,
                                              LookStore::shared().look());
                      },
                      {70, 30}},
        NonFiniteCase{"fan",
                      [](QPainter& p, double v) {
                          SpinningFan::paint(p, QRectF(0, 0, 32, 32), SpinningFan::angleAt(1e6, v),
                                             LookStore::shared().look());
                      },
                      {32, 32}},
        NonFiniteCase{"process row",
                      [](QPainter& p, double v) {
                          const auto rows = ProcessTable::rows({ProcInfo{1, "a", v, 0}, ProcInfo{2, "b", 0.5, 0}},
                                                               ProcessTable::Column::cpu, {Theme::blue()});
                          for (int i = 0; i < rows.size(); ++i)
                              ProcRow::paint(p, QRectF(0, i * 24, 200, 20), rows[i], rows[i].fraction,
                                             LookStore::shared().look());
                      },
                      {200, 48}}));

TEST(NonFiniteValues, ReachTheWidgetsSafely) {
    // Through the public setters too, shown on screen, with animation running.
    Ring ring;
    GlowBar bar;
    HistoryChart chart;
    BatteryShape battery;
    ring.show();
    bar.show();
    chart.show();
    battery.show();
    ring.setValue(kNaN);
    bar.setValue(kInf);
    chart.setPoints(series({kNaN, kInf, -kInf}));
    battery.setPercent(kNaN);
    chart.setSelection(1004.0);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(Ring::shown(ring.values().value), 0);
    EXPECT_DOUBLE_EQ(GlowBar::shown(bar.values().value), 0);
    for (const Point& pt : chart.values().points) EXPECT_EQ(pt.v, 0);
    ASSERT_TRUE(chart.picked().has_value());
    EXPECT_EQ(HistoryChart::label(chart.values(), chart.picked()->v), QStringLiteral("Zero KB/s"));
    EXPECT_EQ(ring.grab().isNull(), false);
    EXPECT_EQ(chart.grab().isNull(), false);
}

// ---- Saver mode ------------------------------------------------------------

TEST(SaverMode, RingDropsAnimationAndGlow) {
    resetDefaults();
    LiteGuard guard;
    LookStore::shared().setLook(Look::gradient);
    setLite(false);
    Ring ring(0, {Theme::blue()}, 60);
    ring.show();
    ring.setValue(0.5);
    EXPECT_TRUE(ring.animating());
    setLite(true);
    EXPECT_FALSE(ring.animating());
    EXPECT_DOUBLE_EQ(ring.drawnValue(), 0.5);
    ring.setValue(0.8);
    EXPECT_FALSE(ring.animating());
    EXPECT_DOUBLE_EQ(ring.drawnValue(), 0.8);

    // The glow spreads past the stroke; saver mode keeps the arc and drops the glow.
    const Ring::Values v{1, {Theme::blue()}, 60, std::nullopt, std::nullopt};
    const double pad = Ring::overhang(60);
    const QSize box(int(60 + 2 * pad) + 1, int(60 + 2 * pad) + 1);
    auto draw = [&](bool lite) {
        return render(box, [&](QPainter& p) { Ring::paint(p, QRectF(pad, pad, 60, 60), v, 1, Look::gradient, lite); });
    };
    const QImage glowing = draw(false), lite = draw(true);
    // A point just outside the stroke's outer edge, above the top of the circle.
    const double outer = Ring::metrics(60).lineWidth / 2;
    const QPoint probe(int((pad + 30) * 2), int((pad - outer - 2) * 2));
    EXPECT_GT(qAlpha(glowing.pixel(probe)), 0);
    EXPECT_EQ(qAlpha(lite.pixel(probe)), 0);
    // On the stroke both are the same opaque arc.
    const QPoint onArc(int((pad + 30) * 2), int(pad * 2));
    EXPECT_EQ(qAlpha(lite.pixel(onArc)), 255);
}

TEST(SaverMode, FlatLookHasNoGlowEvenOutsideSaverMode) {
    const Ring::Values v{1, {Theme::blue()}, 60, std::nullopt, std::nullopt};
    const double pad = Ring::overhang(60);
    const QSize box(int(60 + 2 * pad) + 1, int(60 + 2 * pad) + 1);
    const QImage flat =
        render(box, [&](QPainter& p) { Ring::paint(p, QRectF(pad, pad, 60, 60), v, 1, Look::flat, false); });
    const double outer = Ring::metrics(60).lineWidth / 2;
    EXPECT_EQ(qAlpha(flat.pixel(int((pad + 30) * 2), int((pad - outer - 2) * 2))), 0);
}

struct GlowCase {
    const char* view;
    std::function<void(QPainter&, Look)> draw;
    QSize size;
    QPointF probe;  // just outside the shape, inside its glow
};

void PrintTo(const GlowCase& c, std::ostream* os) { *os << c.view; }

class GlowByLook : public ::testing::TestWithParam<GlowCase> {};

TEST_P(GlowByLook, OnlyTheGradientLookGlows) {
    const GlowCase& c = GetParam();
    const QImage gradient = render(c.size, [&](QPainter& p) { c.draw(p, Look::gradient); });
    const QImage flat = render(c.size, [&](QPainter& p) { c.draw(p, Look::flat); });
    const QPoint px = (c.probe * 2).toPoint();
    EXPECT_GT(qAlpha(gradient.pixel(px)), 0) << c.view;
    EXPECT_EQ(qAlpha(flat.pixel(px)), 0) << c.view;
}

INSTANTIATE_TEST_SUITE_P(Views, GlowByLook,
                         ::testing::Values(
                             // The dot is 8 across, 3 from the left edge.
                             GlowCase{"legend",
                                      [](QPainter& p, Look look) {
                                          Legend::paint(p, QRectF(0, 0, 120, 20), Theme::pink(), "Wired", "1 GB", look);
                                      },
                                      {120, 20},
                                      {1.5, 10}},
                             // The bar is 8 tall with 3 of room above and below.
                             GlowCase{"stack bar",
                                      [](QPainter& p, Look look) {
                                          StackBar::paint(p, QRectF(0, 0, 100, 14), {{0.5, Theme::blue()}}, look);
                                      },
                                      {100, 14},
                                      {20, 1.5}}));

TEST(SaverMode, StopsTheFanAndTheBoltsPulse) {
    resetDefaults();
    LiteGuard guard;
    setLite(false);
    SpinningFan fan(1200, 32);
    BatteryShape battery(0.5, true, 60);
    fan.show();
    battery.show();
    EXPECT_TRUE(fan.ticking());
    EXPECT_TRUE(battery.pulsing());

    setLite(true);
    EXPECT_FALSE(fan.ticking());
    EXPECT_DOUBLE_EQ(fan.currentAngle(), 0);
    EXPECT_FALSE(battery.pulsing());

    // Back on: the fan resumes at the clock's angle, the bolt pulses again.
    setLite(false);
    EXPECT_TRUE(fan.ticking());
    EXPECT_TRUE(battery.pulsing());
    const double expected = SpinningFan::angleAt(SpinningFan::clockSeconds(QDateTime::currentDateTimeUtc()), 1200);
    EXPECT_NEAR(std::fmod(fan.currentAngle() - expected + 540, 360) - 180, 0, 30);
}

TEST(SpinningFan, StillFansScheduleNothing) {
    resetDefaults();
    LiteGuard guard;
    setLite(false);
    SpinningFan fan(0, 32);
    fan.show();
    EXPECT_FALSE(fan.ticking());
    EXPECT_DOUBLE_EQ(fan.currentAngle(), 0);
    fan.setRpm(kNaN);
    EXPECT_FALSE(fan.ticking());
    fan.setRpm(900);
    EXPECT_TRUE(fan.ticking());
    fan.hide();
    EXPECT_FALSE(fan.ticking());
}

struct AngleCase {
    double t;
    double rpm;
    double angle;
};

void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.t << " s at " << c.rpm << " rpm"; }

class FanAngle : public ::testing::TestWithParam<AngleCase> {};

TEST_P(FanAngle, TurnsAtAQuarterOfTheSpeed) {
    const AngleCase c = GetParam();
    EXPECT_NEAR(SpinningFan::angleAt(c.t, c.rpm), c.angle, 1e-6) << c.t << " s at " << c.rpm << " rpm";
}

// 1200 rpm: 5 turns a second on screen, 1800 degrees a second.
INSTANTIATE_TEST_SUITE_P(Table, FanAngle,
                         ::testing::Values(AngleCase{0, 1200, 0}, AngleCase{0.05, 1200, 90}, AngleCase{0.1, 1200, 180},
                                           AngleCase{0.2, 1200, 0}, AngleCase{1e6, 0, 0}, AngleCase{1, 60, 90},
                                           AngleCase{1, -60, 270}, AngleCase{1e6, kNaN, 0}, AngleCase{1e6, kInf, 0},
                                           AngleCase{kNaN, 1200, 0}));

TEST(SpinningFan, ClockIsUnixTime) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    EXPECT_DOUBLE_EQ(SpinningFan::clockSeconds(start), 0);
    EXPECT_DOUBLE_EQ(SpinningFan::clockSeconds(start.addMSecs(90500)), 90.5);
    EXPECT_DOUBLE_EQ(SpinningFan::clockSeconds(QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc())), 1.8e9);
}

// ---- Battery -----------------------------------------------------------------

TEST(BatteryShape, ColourPairFollowsTheLevelAndLook) {
    using Pair = std::array<QColor, 2>;
    EXPECT_EQ(BatteryShape::colors(BatteryShape::level(0.19), Look::gradient), (Pair{Theme::red(), Theme::orange()}));
    EXPECT_EQ(BatteryShape::colors(BatteryShape::level(0.2), Look::gradient), (Pair{Theme::green(), Theme::lime()}));
    EXPECT_EQ(BatteryShape::colors(BatteryShape::level(0.19), Look::flat), (Pair{Theme::bad(), Theme::bad()}));
    EXPECT_EQ(BatteryShape::colors(BatteryShape::level(0.9), Look::flat), (Pair{Theme::ok(), Theme::ok()}));
    EXPECT_DOUBLE_EQ(BatteryShape::level(57), 1);
    EXPECT_DOUBLE_EQ(BatteryShape::level(-1), 0);
    EXPECT_DOUBLE_EQ(BatteryShape::level(kNaN), 0);
}

TEST(BatteryShape, Geometry) {
    const BatteryShape::Geometry half = BatteryShape::geometry(60, 0.5);
    EXPECT_NEAR(half.h, 27.6, 1e-9);
    EXPECT_NEAR(half.charge.width(), 23, 1e-9);
    EXPECT_NEAR(half.charge.height(), 13.6, 1e-9);
    EXPECT_EQ(half.charge.topLeft(), QPointF(7, 7));
    EXPECT_NEAR(half.terminal.width(), 5, 1e-9);
    EXPECT_NEAR(half.terminal.height(), 9.66, 1e-9);
    EXPECT_NEAR(half.outlineRadius, 0.3 * 27.6, 1e-9);
    EXPECT_NEAR(half.boltSize, 13.8, 1e-9);
    EXPECT_NEAR(BatteryShape::geometry(60, 0).charge.width(), 6, 1e-9);
    EXPECT_NEAR(BatteryShape::geometry(60, 1).charge.width(), 46, 1e-9);
    // A small battery keeps a visible charge inside its outline.
    const BatteryShape::Geometry tiny = BatteryShape::geometry(20, 1);
    EXPECT_GT(tiny.charge.height(), 0);
    EXPECT_LE(tiny.charge.right(), 20);
    EXPECT_LE(tiny.charge.bottom(), tiny.h);
}

// ---- Bars ------------------------------------------------------------------

struct BarCase {
    double value;
    const char* text;
    double fill;  // on a 200-wide bar
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << "value " << c.value; }

class GlowBarValue : public ::testing::TestWithParam<BarCase> {};

TEST_P(GlowBarValue, TextTruncatesAndFillKeepsADot) {
    const BarCase c = GetParam();
    EXPECT_EQ(GlowBar::percentText(c.value), QString::fromUtf8(c.text)) << c.value;
    EXPECT_DOUBLE_EQ(GlowBar::fillWidth(c.value, 200), c.fill) << c.value;
}

INSTANTIATE_TEST_SUITE_P(Table, GlowBarValue,
                         ::testing::Values(BarCase{0, "0%", 5}, BarCase{0.999, "99%", 199.8}, BarCase{1.4, "100%", 200},
                                           BarCase{0.5, "50%", 100}, BarCase{-2, "0%", 5}, BarCase{0.01, "1%", 5},
                                           BarCase{kNaN, "0%", 5}, BarCase{kInf, "0%", 5}, BarCase{0.29, "29%", 58},
                                           BarCase{0.57, "57%", 114}, BarCase{0.58, "58%", 116},
                                           BarCase{0.9999, "99%", 199.98}));

struct HeatCase {
    double v;
    double hue, sat, bright;
};

void PrintTo(const HeatCase& c, std::ostream* os) { *os << "v " << c.v; }

class GlowBarHeat : public ::testing::TestWithParam<HeatCase> {};

TEST_P(GlowBarHeat, RunsFromGreenToRed) {
    const HeatCase c = GetParam();
    const QColor col = GlowBar::heatFill(c.v);
    EXPECT_NEAR(col.hsvHueF(), c.hue, 0.003) << c.v;
    EXPECT_NEAR(col.hsvSaturationF(), c.sat, 0.003) << c.v;
    EXPECT_NEAR(col.valueF(), c.bright, 0.003) << c.v;
}

INSTANTIATE_TEST_SUITE_P(Table, GlowBarHeat,
                         ::testing::Values(HeatCase{0, 0.38, 0.8, 0.95}, HeatCase{0.25, 0.325, 0.8, 0.95},
                                           HeatCase{0.5, 0.27, 0.85, 0.98}, HeatCase{1, 0, 0.85, 0.98},
                                           HeatCase{3, 0, 0.85, 0.98}, HeatCase{kNaN, 0.38, 0.8, 0.95}));

TEST(StackBar, SegmentWidths) {
    EXPECT_TRUE(StackBar::segmentWidths({}, 200).isEmpty());
    const QList<double> w = StackBar::segmentWidths(
        {{0, Theme::blue()}, {1.5, Theme::pink()}, {0.25, Theme::cyan()}, {kNaN, Theme::red()}}, 200);
    EXPECT_EQ(w, (QList<double>{3, 200, 50, 3}));
    // Fractions that fill the bar plus the two gaps between three segments overrun it by 4.
    const QList<double> full =
        StackBar::segmentWidths({{0.5, Theme::blue()}, {0.3, Theme::pink()}, {0.2, Theme::cyan()}}, 200);
    double total = 2 * StackBar::gap;
    for (double x : full) total += x;
    EXPECT_DOUBLE_EQ(total, 204);
}

// ---- Charts ------------------------------------------------------------------

struct TopCase {
    QVector<Point> points;
    bool percent;
    double top;
};

void PrintTo(const TopCase& c, std::ostream* os) {
    *os << (c.percent ? "percent" : "rate");
    for (const Point& pt : c.points) *os << " " << pt.v;
}

class ChartTop : public ::testing::TestWithParam<TopCase> {};

TEST_P(ChartTop, ValueDomain) {
    const TopCase& c = GetParam();
    EXPECT_DOUBLE_EQ(HistoryChart::top(HistoryChart::sanitized(c.points), c.percent), c.top);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChartTop,
    ::testing::Values(TopCase{{}, true, 1}, TopCase{{}, false, 10}, TopCase{series({1, 4, 2}), false, 10},
                      TopCase{series({1e6, 3.5e6}), false, 3.5e6}, TopCase{series({0.2, 1.7}), true, 1},
                      TopCase{series({kNaN, kInf}), false, 10}, TopCase{series({5e5, kInf}), false, 5e5}));

TEST(HistoryChart, Labels) {
    HistoryChart::Values pct;
    pct.percent = true;
    EXPECT_EQ(HistoryChart::label(pct, 0.5), "50%");
    EXPECT_EQ(HistoryChart::label(pct, 0.125), "13%");  // halves away from zero
    EXPECT_EQ(HistoryChart::label(pct, kNaN), "0%");
    EXPECT_EQ(HistoryChart::label(pct, 1e300), "1000000000%");
    HistoryChart::Values rate;
    EXPECT_EQ(HistoryChart::label(rate, 2500000), "2.5 MB/s");
    // A formatter labels both the axis and the readout; percent then only picks the domain.
    pct.fmt = [](double v) { return QString::number(v * 10) + " W"; };
    EXPECT_EQ(HistoryChart::label(pct, 0.5), "5 W");
}

TEST(HistoryChart, PicksTheNearestSampleEarlierOnATie) {
    const QVector<Point> pts = series({1, 2, 3});  // at t = 1002, 1004, 1006
    EXPECT_FALSE(HistoryChart::picked(pts, std::nullopt).has_value());
    EXPECT_FALSE(HistoryChart::picked({}, 1004.0).has_value());
    EXPECT_EQ(HistoryChart::picked(pts, 1005.0)->id, 2u);  // halfway: the earlier
    EXPECT_EQ(HistoryChart::picked(pts, 1005.1)->id, 3u);
    EXPECT_EQ(HistoryChart::picked(pts, 0.0)->id, 1u);
    EXPECT_EQ(HistoryChart::picked(pts, 5000.0)->id, 3u);
}

TEST(HistoryChart, SanitizedDropsUnplaceableSamples) {
    QVector<Point> pts = series({1, kNaN, 3});
    pts.append(Point{9, kNaN, 4});
    const QVector<Point> s = HistoryChart::sanitized(pts);
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[1].v, 0);
    EXPECT_EQ(s[1].id, 2u);
}

TEST(HistoryChart, HoverSelectsUnderThePointerAndClearsOnLeave) {
    HistoryChart chart(series({0.1, 0.5, 0.9}), {Theme::blue()}, true, 100);
    chart.resize(300, 100);
    chart.setSelection(1006.0);
    EXPECT_EQ(chart.picked()->id, 3u);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart, &leave);
    EXPECT_FALSE(chart.selection().has_value());
    EXPECT_FALSE(chart.picked().has_value());
}

TEST(HistoryChart, PointerRepaintsOnlyWhenTheSampleChanges) {
    struct PaintCount : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++n;
            return false;
        }
    } paints;
    HistoryChart chart(series({0.1, 0.5, 0.9}), {Theme::blue()}, true, 100);
    chart.resize(300, 100);
    chart.show();
    QCoreApplication::processEvents();
    chart.installEventFilter(&paints);
    chart.setSelection(1002.0);
    QCoreApplication::processEvents();
    const int first = paints.n;
    EXPECT_GE(first, 1);
    for (double t : {1002.2, 1002.5, 1002.9}) chart.setSelection(t);  // still nearest the first sample
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.n, first);
    EXPECT_EQ(chart.picked()->id, 1u);
    chart.setSelection(1005.5);
    QCoreApplication::processEvents();
    EXPECT_GT(paints.n, first);
    EXPECT_EQ(chart.picked()->id, 3u);
}

TEST(ChartAxis, AboutThreeRoundValues) {
    EXPECT_EQ(ViewPaint::niceTicks(1, 3), (QVector<double>{0, 0.5, 1}));
    EXPECT_EQ(ViewPaint::niceTicks(10, 3), (QVector<double>{0, 5, 10}));
    EXPECT_EQ(ViewPaint::niceTicks(3.5e6, 3), (QVector<double>{0, 1e6, 2e6, 3e6}));
    EXPECT_TRUE(ViewPaint::niceTicks(kNaN, 3).isEmpty());
    EXPECT_TRUE(ViewPaint::niceTicks(0, 3).isEmpty());
    EXPECT_DOUBLE_EQ(ViewPaint::niceCeil(3.5e6, 3), 4e6);
}

TEST(DualChart, SeriesColoursAndDashes) {
    EXPECT_EQ(DualChart::colorA(Look::gradient), Theme::cyan());
    EXPECT_EQ(DualChart::colorB(Look::gradient), Theme::pink());
    EXPECT_EQ(DualChart::colorA(Look::flat), Theme::data());
    EXPECT_EQ(DualChart::colorB(Look::flat), Theme::muted());
    DualChart::Values v{{}, {}, "Read", "Write", 100};
    EXPECT_FALSE(DualChart::dashed(v, v.nameA));
    EXPECT_TRUE(DualChart::dashed(v, v.nameB));
    v.nameB = "Read";  // equal names: both series are dashed
    EXPECT_TRUE(DualChart::dashed(v, v.nameA));
    EXPECT_DOUBLE_EQ(DualChart::top(v), 10);
}

TEST(DualChart, KeepsItsHeightWhenEmpty) {
    DualChart chart({}, {}, "Down", "Up", 90);
    EXPECT_EQ(chart.sizeHint().height(), 90);
    EXPECT_EQ(chart.minimumHeight(), 90);
}

// ---- Process tables --------------------------------------------------------

TEST(ProcessTable, CpuRows) {
    const auto rows = ProcessTable::rows(
        {ProcInfo{10, "kwin", 150.0, 0}, ProcInfo{11, "firefox", 75.0, 0}, ProcInfo{12, "bash", 0.04, 0}},
        ProcessTable::Column::cpu, {Theme::blue()});
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].value, "150.0%");
    EXPECT_EQ(rows[1].value, "75.0%");
    EXPECT_EQ(rows[2].value, "0.0%");
    EXPECT_DOUBLE_EQ(rows[0].fraction, 1);
    EXPECT_DOUBLE_EQ(rows[1].fraction, 0.5);
    EXPECT_NEAR(rows[2].fraction, 0.04 / 150, 1e-12);
    EXPECT_DOUBLE_EQ(ProcRow::barWidth(rows[2].fraction, 200), 3);
    EXPECT_EQ(rows[2].rank, 3);
    EXPECT_EQ(rows[2].id, 12);
}

TEST(ProcessTable, MemoryRowsScaleToAtLeastOneMegabyte) {
    const auto rows =
        ProcessTable::rows({ProcInfo{1, "tiny", 0, 0.5}}, ProcessTable::Column::memory, {Theme::orange()});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_DOUBLE_EQ(rows[0].fraction, 0.5);
    EXPECT_EQ(rows[0].value, "512 KB");
}

TEST(ProcessTable, BrokenReadingsShowAsZero) {
    const auto rows = ProcessTable::rows({ProcInfo{1, "a", kNaN, kInf}, ProcInfo{2, "b", 20, 1}},
                                         ProcessTable::Column::cpu, {Theme::blue()});
    EXPECT_EQ(rows[0].value, "0.0%");
    EXPECT_DOUBLE_EQ(rows[0].fraction, 0);
    EXPECT_DOUBLE_EQ(rows[1].fraction, 1);
    const auto mem = ProcessTable::rows({ProcInfo{1, "a", 0, kNaN}}, ProcessTable::Column::memory, {Theme::blue()});
    EXPECT_EQ(mem[0].value, "Zero KB");
}

TEST(ProcessTable, EmptyListIsAnEmptyCard) {
    ProcessTable table(ProcessTable::Column::cpu, {Theme::blue()});
    EXPECT_TRUE(table.rowValues().isEmpty());
    EXPECT_FALSE(table.collecting());  // no "Collecting…" over a process-list table
    EXPECT_EQ(table.title(), "Top processes");
    EXPECT_EQ(table.icon(), "list.number");
}

TEST(ProcessTable, IORowsLimitAndScale) {
    QVector<IOProc> procs;
    for (int i = 0; i < 12; ++i) procs.append(IOProc{i, QString("p%1").arg(i), 100.0 * (8 - i), 0});
    procs[10].a = 1e9;  // past the eighth row: not counted in the scale
    const auto rows = ProcessTable::rows(procs, ProcessTable::Column::rates, {Theme::green()});
    ASSERT_EQ(rows.size(), 8);
    EXPECT_DOUBLE_EQ(rows[0].fraction, 1);
    EXPECT_DOUBLE_EQ(rows[4].fraction, 0.5);
}

TEST(ProcessTable, IOValueTexts) {
    const auto pct = ProcessTable::rows({IOProc{1, "gpu", 0.123, 0}}, ProcessTable::Column::share, {Theme::purple()});
    EXPECT_EQ(pct[0].value, "12.3%");
    const auto rate =
        ProcessTable::rows({IOProc{1, "curl", 1600, 2500000}}, ProcessTable::Column::rates, {Theme::cyan()});
    EXPECT_EQ(rate[0].value, QString::fromUtf8("\u2193"
                                               "2 KB/s  \u2191"
                                               "2.5 MB/s"));
    EXPECT_DOUBLE_EQ(rate[0].fraction, 1);
}

TEST(ProcessTable, AllZeroRatesGiveShortBars) {
    const auto rows =
        ProcessTable::rows({IOProc{1, "a", 0, 0}, IOProc{2, "b", 0, 0}}, ProcessTable::Column::rates, {Theme::cyan()});
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(r.fraction, 0);
        EXPECT_DOUBLE_EQ(ProcRow::barWidth(r.fraction, 180), 3);
    }
    const auto broken = ProcessTable::rows({IOProc{1, "a", kNaN, kInf}}, ProcessTable::Column::rates, {Theme::cyan()});
    EXPECT_DOUBLE_EQ(broken[0].fraction, 0);
}

TEST(ProcessTable, EmptyIOListSaysCollecting) {
    ProcessTable table(ProcessTable::Column::rates, {Theme::cyan()});
    EXPECT_TRUE(table.collecting());
    EXPECT_TRUE(table.rowValues().isEmpty());
    table.setProcs({IOProc{1, "a", 5, 5}});
    EXPECT_FALSE(table.collecting());
    EXPECT_EQ(table.rowValues().size(), 1);
}

TEST(ProcRow, FullBarAtMost) {
    EXPECT_DOUBLE_EQ(ProcRow::barWidth(1.3, 150), 150);
    EXPECT_DOUBLE_EQ(ProcRow::barWidth(0.5, 150), 75);
    EXPECT_DOUBLE_EQ(ProcRow::barWidth(kNaN, 150), 3);
}

}  // namespace

namespace {
// Every chart's curve passes through its samples and never leaves the range of
// the two samples of a span: beside a spike on a zero line it stays on the
// line instead of dipping under the baseline.
TEST(SmoothLine, EachSpanStaysWithinItsSamples) {
    struct Case {
        const char* name;
        QVector<double> ys;
    };
    const Case cases[] = {
        {"spike on zero", {0, 0, 0, 100, 0, 0, 0}}, {"step up", {0, 0, 50, 50, 50}},
        {"two spikes", {0, 80, 0, 0, 90, 0}},       {"rising", {0, 10, 30, 60, 100}},
        {"spike at the end", {0, 0, 0, 100}},       {"spike at the start", {100, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<QPointF> pts;
        for (int i = 0; i < c.ys.size(); ++i) pts << QPointF(i * 10.0, c.ys[i]);
        const int pieces = 8;
        const QPolygonF line = ViewPaint::smoothPolyline(pts, pieces);
        ASSERT_EQ(line.size(), 1 + (pts.size() - 1) * pieces);
        for (int span = 0; span + 1 < pts.size(); ++span) {
            const double lo = std::min(pts[span].y(), pts[span + 1].y());
            const double hi = std::max(pts[span].y(), pts[span + 1].y());
            EXPECT_EQ(line[span * pieces], pts[span]);
            for (int k = 0; k <= pieces; ++k) {
                const QPointF q = line[span * pieces + k];
                EXPECT_GE(q.y(), lo - 1e-9) << "span " << span << " piece " << k;
                EXPECT_LE(q.y(), hi + 1e-9) << "span " << span << " piece " << k;
            }
        }
        EXPECT_EQ(line.last(), pts.last());
    }
    // Samples on a slope still bend smoothly: the curve is not cut into straight pieces.
    const QPolygonF rising = ViewPaint::smoothPolyline({{0, 0}, {10, 10}, {20, 30}, {30, 60}}, 4);
    EXPECT_GT(std::abs(rising[2].y() - 5.0), 0.01);
}
}  // namespace
