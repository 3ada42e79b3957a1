// What the value views repaint, and how often: a value that did not change
// paints nothing, a move of a few pixels paints once, an animation repaints
// only what moves and only once it has moved by a whole pixel, and it ends as
// soon as less than half a pixel is left. The animations run on a test clock (Motion::setTime).

#include "PaintLog.h"
#include "TestUtil.h"

#include "ui/Aurora.h"
#include "ui/Bars.h"
#include "ui/BatteryView.h"
#include "ui/Donut.h"
#include "ui/DualChart.h"
#include "ui/FanView.h"
#include "ui/GlassCard.h"
#include "ui/HistoryChart.h"
#include "ui/Looks.h"
#include "ui/Motion.h"
#include "ui/PaintCensus.h"
#include "ui/ProcessTable.h"
#include "ui/RingGauge.h"
#include "ui/Sparkline.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"
#include "ui/ViewPaint.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextStream>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void showSettled(QWidget& w, QSize size) {
    w.resize(size);
    w.show();
    settle();
}

// Moves a motion's clock through its whole duration a display refresh at a time, letting each frame paint.
void runClock(Motion* m) {
    for (int t = 0; m->running() && t <= m->duration() + 16; t += 16) {
        m->setTime(t);
        QCoreApplication::processEvents();
    }
}

bool inside(const QRegion& part, const QRegion& whole) { return part.subtracted(whole).isEmpty(); }

QVector<Point> series(std::initializer_list<double> values) {
    QVector<Point> out;
    quint64 id = 0;
    for (double v : values) out.append(Point{++id, 1000 + 2.0 * id, v});
    return out;
}

// Compares two drawings of one shape by their alpha: how many pixels either
// inks (alpha above `inkedAbove`) and how many differ by more than `differBy`.
std::pair<int, int> inkCompared(const QImage& one, const QImage& other, int inkedAbove, int differBy) {
    int inked = 0, differ = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x) {
            const int a = qAlpha(one.pixel(x, y)), b = qAlpha(other.pixel(x, y));
            if (a > inkedAbove || b > inkedAbove) ++inked;
            if (std::abs(a - b) > differBy) ++differ;
        }
    return {inked, differ};
}

}  // namespace

// ---- Motion -----------------------------------------------------------------

struct MotionCase {
    const char* name;
    double pixels;
    int durationMs;
    bool runs;
};

TEST(Motion, FramesOnlyForWholePixelsAndEndsAtTheTarget) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const MotionCase cases[] = {
        {"a third of a pixel jumps", 0.3, 700, false},
        {"a broken distance jumps", nan, 700, false},
        {"three pixels jump", 3, 700, false},
        {"just under the smallest move jumps", Motion::smallMove - 0.1, 700, false},
        {"the smallest move", Motion::smallMove, 700, true},
        {"eight pixels", 8, 700, true},
        {"forty pixels, backwards", -40, 700, true},
        {"a long way, quickly", 400, 350, true},
    };
    for (const MotionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Motion m(c.durationMs);
        QList<double> frames;
        QObject::connect(&m, &Motion::frame, [&] { frames.append(m.progress()); });
        EXPECT_EQ(m.start(c.pixels), c.runs);
        if (!c.runs) {
            EXPECT_FALSE(m.running());
            EXPECT_EQ(frames, QList<double>{1.0});
            continue;
        }
        EXPECT_TRUE(frames.isEmpty());  // the view stands where the move starts
        for (int t = 0; m.running() && t <= c.durationMs + 4 * Motion::frameMs; t += 8) m.setTime(t);
        EXPECT_FALSE(m.running());
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(frames.last(), 1.0);
        // No frame for less than a pixel, so at most one per pixel of travel and the last.
        const double travel = std::fabs(c.pixels);
        EXPECT_LE(frames.size(), int(std::ceil(travel / Motion::frameStep)) + 1);
        for (int i = 1; i < frames.size(); ++i) {
            EXPECT_GT(frames[i], frames[i - 1]);
            if (i < frames.size() - 1) { EXPECT_GE((frames[i] - frames[i - 1]) * travel, Motion::frameStep); }
        }
        // Clocked by frames of the display, a long way takes more than one frame.
        if (travel >= 40) { EXPECT_GE(frames.size(), 8); }
    }
}

TEST(Motion, EndsOnceLessThanHalfAPixelIsLeft) {
    // Eased out over 700 ms, 10 pixels are within half a pixel of the end after about 442 ms;
    // the last frame falls on the next tick the slow end draws on.
    Motion m(700);
    ASSERT_TRUE(m.start(10));
    int ended = -1;
    for (int t = 0; t <= 700; t += Motion::frameMs) {
        m.setTime(t);
        if (!m.running()) {
            ended = t;
            break;
        }
    }
    EXPECT_GT(ended, 442);
    EXPECT_LE(ended, 442 + 4 * Motion::frameMs);
    EXPECT_EQ(m.progress(), 1.0);
}

TEST(Motion, SlowMovementDrawsOnEverySecondOrFourthTick) {
    // Six pixels over 700 ms never move a whole pixel in one tick.
    Motion m(700);
    QList<int> ticks;
    QObject::connect(&m, &Motion::frame, [&] { ticks.append(-1); });
    ASSERT_TRUE(m.start(6));
    for (int t = 0; m.running() && t <= 900; t += Motion::frameMs) {
        const qsizetype before = ticks.size();
        m.setTime(t);
        if (ticks.size() > before) ticks.last() = t / Motion::frameMs;
    }
    ASSERT_FALSE(ticks.isEmpty());
    for (int tick : ticks) EXPECT_EQ(tick % 2, 0) << tick;
    // And a fast one on every tick it moves a pixel.
    Motion fast(350);
    int frames = 0;
    QObject::connect(&fast, &Motion::frame, [&] { ++frames; });
    ASSERT_TRUE(fast.start(300));
    for (int t = Motion::frameMs; t <= 3 * Motion::frameMs; t += Motion::frameMs) fast.setTime(t);
    EXPECT_EQ(frames, 3);
}

TEST(Motion, TheSharedClockStopsWithTheLastMove) {
    auto a = std::make_unique<Motion>(40);
    auto b = std::make_unique<Motion>(60);
    a->start(100);
    b->start(100);
    EXPECT_TRUE(Motion::clockRunning());
    // One that goes away mid-move leaves the clock to the other.
    a.reset();
    EXPECT_TRUE(Motion::clockRunning());
    EXPECT_TRUE(waitUntil([&] { return !b->running(); }, 5000));
    EXPECT_EQ(b->progress(), 1.0);
    EXPECT_FALSE(Motion::clockRunning());
}

// ---- Unchanged values -------------------------------------------------------

struct SameCase {
    const char* name;
    std::function<QWidget*()> make;
    std::function<void(QWidget*)> again;  // sets what the view already shows
};

TEST(ValueViews, SettingWhatIsShownPaintsNothing) {
    const QList<QColor> blue{Theme::blue()};
    const QVector<Donut::Part> parts{{"App", 2, Theme::blue()}, {"Free", 6, Theme::green()}};
    const QList<ProcRow::Values> rows{{1, "init", "1.0%", 0.5, blue, 1}, {2, "sh", "0.5%", 0.25, blue, 2}};
    const SameCase cases[] = {
        {"ring", [&] { return new Ring(0.5, blue, 60, std::nullopt, QStringLiteral("CPU")); },
         [&](QWidget* w) {
             auto* r = static_cast<Ring*>(w);
             r->setColors(blue);
             r->setText(std::nullopt);
             r->setCaption(QStringLiteral("CPU"));
             r->setValue(0.501);  // the same whole percent
             r->setValues(r->values());
         }},
        {"glow bar", [&] { return new GlowBar(QStringLiteral("Core 1"), 0.4, blue); },
         [&](QWidget* w) {
             auto* b = static_cast<GlowBar*>(w);
             b->setColors(blue);
             b->setValue(0.4);
             b->setHeat(false);
             b->setText(std::nullopt);
             b->setValues(b->values());
         }},
        {"stack bar",
         [&] {
             return new StackBar({{0.3, Theme::blue()}, {0.2, Theme::pink()}});
         },
         [&](QWidget* w) {
             static_cast<StackBar*>(w)->setParts({{0.3, Theme::blue()}, {0.2, Theme::pink()}});
         }},
        {"donut", [&] { return new Donut(parts, QStringLiteral("25%"), QStringLiteral("of 8 GB"), 100); },
         [&](QWidget* w) {
             auto* d = static_cast<Donut*>(w);
             d->setParts(parts);
             d->setValues(d->values());
         }},
        {"process rows",
         [&] {
             auto* l = new ProcRowList;
             l->setRows(rows);
             return l;
         },
         [&](QWidget* w) { static_cast<ProcRowList*>(w)->setRows(rows); }},
        {"legend", [&] { return new Legend(Theme::blue(), QStringLiteral("App"), QStringLiteral("2 GB")); },
         [&](QWidget* w) {
             auto* l = static_cast<Legend*>(w);
             l->setColor(Theme::blue());
             l->setLabel(QStringLiteral("App"));
             l->setValue(QStringLiteral("2 GB"));
         }},
        {"key and value", [&] { return new KV(QStringLiteral("Uptime"), QStringLiteral("3 h")); },
         [&](QWidget* w) {
             auto* kv = static_cast<KV*>(w);
             kv->setKey(QStringLiteral("Uptime"));
             kv->setValue(QStringLiteral("3 h"));
         }},
        {"sparkline",
         [&] {
             return new Sparkline(series({0.1, 0.5}), blue, true);
         },
         [&](QWidget* w) {
             auto* s = static_cast<Sparkline*>(w);
             s->setPoints(series({0.1, 0.5}));
             s->setColors(blue);
             s->setPercent(true);
         }},
        {"history chart",
         [&] {
             return new HistoryChart(series({0.1, 0.5}), blue, true, 100);
         },
         [&](QWidget* w) {
             auto* c = static_cast<HistoryChart*>(w);
             c->setPoints(series({0.1, 0.5}));
             c->setColors(blue);
             c->setPercent(true);
         }},
        {"dual chart",
         [&] {
             return new DualChart(series({1, 2}), series({3, 4}), QStringLiteral("Read"), QStringLiteral("Write"), 100);
         },
         [&](QWidget* w) {
             auto* c = static_cast<DualChart*>(w);
             c->setSeries(series({1, 2}), series({3, 4}));
             c->setNames(QStringLiteral("Read"), QStringLiteral("Write"));
         }},
        {"still fan", [&] { return new SpinningFan(0, 40); },
         [&](QWidget* w) { static_cast<SpinningFan*>(w)->setRpm(0); }},
        {"battery", [&] { return new BatteryShape(0.6, false, 60); },
         [&](QWidget* w) {
             auto* b = static_cast<BatteryShape*>(w);
             b->setPercent(0.6);
             b->setCharging(false);
         }},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> w(c.make());
        showSettled(*w, QSize(240, 120));
        PaintLog log;
        c.again(w.get());
        settle();
        EXPECT_EQ(log.within(w.get()), 0);
        EXPECT_FALSE(Motion::clockRunning());
    }
}

// ---- What a frame repaints --------------------------------------------------

TEST(GlowBar, AnimationFramesRepaintTheBarAloneOncePerPixel) {
    GlowBar bar(QStringLiteral("Core 1"), 0.2, {Theme::blue()});
    showSettled(bar, QSize(200, bar.sizeHint().height()));
    PaintLog log;
    bar.setValue(0.5);  // 60 pixels further
    QCoreApplication::processEvents();
    ASSERT_TRUE(bar.motion()->running());
    ASSERT_EQ(log.of(&bar).size(), 1);  // the new value's text
    log.clear();
    runClock(bar.motion());
    const QList<QRegion> frames = log.of(&bar);
    EXPECT_GE(frames.size(), 5);
    EXPECT_LE(frames.size(), 61);
    for (const QRegion& r : frames) EXPECT_TRUE(inside(r, bar.barRect())) << r.boundingRect().y();
    EXPECT_DOUBLE_EQ(bar.drawnValue(), 0.5);
}

TEST(ProcRowList, AnimationFramesRepaintTheBarsAlone) {
    const QList<QColor> blue{Theme::blue()};
    ProcRowList list;
    list.setRows({{1, "init", "10%", 1.0, blue, 1}, {2, "sh", "5%", 0.5, blue, 2}});
    showSettled(list, QSize(300, list.sizeHint().height()));
    PaintLog log;
    list.setRows({{1, "init", "10%", 1.0, blue, 1}, {2, "sh", "2%", 0.2, blue, 2}});
    QCoreApplication::processEvents();
    ASSERT_TRUE(list.motion()->running());
    log.clear();
    runClock(list.motion());
    const QList<QRegion> frames = log.of(&list);
    EXPECT_FALSE(frames.isEmpty());
    for (const QRegion& r : frames) EXPECT_TRUE(inside(r, list.barsRegion()));
    EXPECT_DOUBLE_EQ(list.drawnFraction(2), 0.2);
}

TEST(Ring, ASmallMoveIsDrawnAtOnceALargeOneInFrames) {
    struct Case {
        const char* name;
        double size;
        double to;
        int maxFrames;  // beside the repaint of the new headline
        bool animates;
    };
    const Case cases[] = {
        {"1% of a 60-point ring moves its end under 2 pixels: drawn at once", 60, 0.51, 1, false},
        {"1% of a 10-point ring moves it a third of a pixel", 10, 0.51, 1, false},
        {"5% of a 130-point ring moves it 20 pixels", 130, 0.55, 21, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ring ring(0.5, {Theme::blue()}, c.size);
        showSettled(ring, ring.sizeHint());
        PaintLog log;
        ring.setValue(c.to);
        EXPECT_EQ(ring.animating(), c.animates);
        QCoreApplication::processEvents();
        log.clear();
        runClock(ring.motion());
        EXPECT_LE(log.of(&ring).size(), c.maxFrames);
        EXPECT_DOUBLE_EQ(ring.drawnValue(), c.to);
    }
}

TEST(Donut, AChangeThatMovesNoPixelIsNotAnimated) {
    const QVector<Donut::Part> before{{"App", 2, Theme::blue()}, {"Free", 6, Theme::green()}};
    Donut donut(before, QStringLiteral("25%"), QString(), 100);
    showSettled(donut, donut.sizeHint());
    // A part a ten-thousandth larger turns the boundary by a hundredth of a pixel.
    QVector<Donut::Part> after = before;
    after[0].value = 2.0002;
    donut.setParts(after);
    EXPECT_FALSE(donut.motion()->running());
    EXPECT_EQ(donut.drawn(), Donut::plotted(after));
    // Twice the memory moves it by many pixels, frame by frame.
    after[0].value = 4;
    donut.setParts(after);
    EXPECT_TRUE(donut.motion()->running());
    EXPECT_GT(Donut::travel(Donut::plotted(before), Donut::plotted(after), 100), 10);
    runClock(donut.motion());
    EXPECT_EQ(donut.drawn(), Donut::plotted(after));
}

TEST(StackBar, FramesFollowTheSegmentThatMovesMost) {
    StackBar bar({{0.3, Theme::blue()}, {0.2, Theme::pink()}});
    showSettled(bar, QSize(200, 14));
    PaintLog log;
    // The first segment grows by 20 points and pushes the second along with it.
    bar.setParts({{0.4, Theme::blue()}, {0.2, Theme::pink()}});
    ASSERT_TRUE(bar.motion()->running());
    EXPECT_DOUBLE_EQ(bar.motion()->pixels(), 20 * bar.devicePixelRatioF());
    runClock(bar.motion());
    EXPECT_LE(log.of(&bar).size(), 21);
    EXPECT_DOUBLE_EQ(bar.drawnParts()[0].first, 0.4);
}

// ---- Layout -----------------------------------------------------------------

TEST(ValueRows, ANewValueOfTheSameWidthAsksForNoLayout) {
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        std::function<void(QWidget*, const QString&)> setValue;
    };
    const Case cases[] = {
        {"key and value", [] { return new KV(QStringLiteral("Load"), QStringLiteral("12.3%")); },
         [](QWidget* w, const QString& v) { static_cast<KV*>(w)->setValue(v); }},
        {"legend", [] { return new Legend(Theme::blue(), QStringLiteral("User"), QStringLiteral("12.3%")); },
         [](QWidget* w, const QString& v) { static_cast<Legend*>(w)->setValue(v); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        QWidget* row = c.make();
        layout->addWidget(row);
        showSettled(host, QSize(300, 60));
        PaintLog log;
        c.setValue(row, QStringLiteral("13.2%"));  // the same figures in another order: the same width
        settle();
        EXPECT_TRUE(log.layouts.isEmpty());
        EXPECT_FALSE(log.of(row).isEmpty());
        c.setValue(row, QStringLiteral("100.0%"));
        settle();
        EXPECT_FALSE(log.layouts.isEmpty());
    }
}

// ---- Cached backgrounds -----------------------------------------------------

TEST(ViewPaint, DrawCachedCopiesOnlyTheRegionRectangleByRectangle) {
    QPixmap cache(40, 20);
    cache.fill(Qt::red);
    const QList<QRegion> regions{QRegion(5, 5, 10, 10), QRegion(0, 0, 8, 4) + QRegion(20, 10, 12, 6)};
    for (const QRegion& region : regions) {
        SCOPED_TRACE(region.rectCount());
        QImage out(40, 20, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        ViewPaint::drawCached(p, region, cache);
        p.end();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(out.pixel(x, y) == QColor(Qt::red).rgba(), region.contains(QPoint(x, y))) << x << "," << y;
    }
}

// ---- The census -------------------------------------------------------------

TEST(PaintCensus, CountsPaintsAndTheirAreaByClassAndWindowRepaints) {
    QWidget window;
    auto* ring = new Ring(0.5, {Theme::blue()}, 60, std::nullopt, std::nullopt, &window);
    ring->move(10, 10);
    showSettled(window, QSize(200, 200));
    PaintCensus census;
    census.start();
    census.markPass();
    ring->update(QRect(0, 0, 20, 10));
    settle();
    ASSERT_TRUE(census.byClass().contains("Ring"));
    EXPECT_EQ(census.byClass()["Ring"].paints, 1);
    EXPECT_EQ(census.byClass()["Ring"].pixels, 200);
    EXPECT_EQ(census.windowRepaints(), 1);
    QString text;
    QTextStream out(&text);
    census.report(out);
    EXPECT_TRUE(text.contains(QStringLiteral("1 passes: 1 window repaints"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Ring"))) << text.toStdString();
    EXPECT_TRUE(census.byClass().isEmpty());  // a report starts the count afresh
}

// ---- The ring's glow --------------------------------------------------------

TEST(ViewPaint, ArcGlowLooksLikeTheStrokedGlow) {
    // The glow as filled outlines against the glow as strokes of the arc's path.
    const QPointF c(60, 60);
    const double r = 40, line = 9, radius = 6;
    const QColor color = Theme::withOpacity(Theme::blue(), 0.4);
    for (double sweep : {0.003, 0.25, 0.5, 0.77, 1.0}) {
        SCOPED_TRACE(sweep);
        auto draw = [&](bool filled) {
            QImage img(120 * 2, 120 * 2, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(2);
            img.fill(Qt::transparent);
            QPainter p(&img);
            if (filled) {
                ViewPaint::glowArc(p, c, r, line, sweep, color, radius);
            } else {
                const QRectF frame(c.x() - r, c.y() - r, 2 * r, 2 * r);
                QPainterPath arc;
                arc.arcMoveTo(frame, 90);
                arc.arcTo(frame, 90, -sweep * 360.0);
                ViewPaint::glow(p, arc, QPen(Qt::black, line, Qt::SolidLine, Qt::RoundCap), color, radius);
            }
            return img;
        };
        const QImage filled = draw(true), stroked = draw(false);
        int inked = 0, differ = 0, most = 0;
        for (int y = 0; y < filled.height(); ++y)
            for (int x = 0; x < filled.width(); ++x) {
                const int a = qAlpha(filled.pixel(x, y)), b = qAlpha(stroked.pixel(x, y));
                if (a || b) ++inked;
                if (std::abs(a - b) > 2) ++differ;
                most = std::max(most, std::abs(a - b));
            }
        ASSERT_GT(inked, 100);
        // Only the rasterised edges of the layers may fall on different pixels, by one faint layer at most.
        EXPECT_LT(differ, inked / 20) << differ << " of " << inked;
        const int layer = int(std::ceil(255 * (1 - std::pow(1 - 0.5 * color.alphaF(), 1.0 / 5))));
        EXPECT_LE(most, layer + 1);
    }
}

TEST(ViewPaint, CapsuleGlowLooksLikeTheStrokedGlow) {
    const QColor color = Theme::withOpacity(Theme::red(), 0.5);
    for (const QRectF& seg : {QRectF(10, 10, 80, 8), QRectF(10, 10, 3, 8), QRectF(10, 10, 40, 20)}) {
        SCOPED_TRACE(seg.width());
        auto draw = [&](bool filled) {
            QImage img(110 * 2, 40 * 2, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(2);
            img.fill(Qt::transparent);
            QPainter p(&img);
            if (filled) {
                ViewPaint::glowCapsule(p, seg, color, 3);
            } else {
                QPainterPath path;
                const double corner = std::min(seg.width(), seg.height()) / 2;
                path.addRoundedRect(seg, corner, corner);
                ViewPaint::glow(p, path, QPen(Qt::NoBrush, 0), color, 3);
            }
            return img;
        };
        const auto [inked, differ] = inkCompared(draw(true), draw(false), 0, 2);
        ASSERT_GT(inked, 50);
        EXPECT_LT(differ, inked / 10) << differ << " of " << inked;
    }
}

// ---- The donut's sectors ----------------------------------------------------

TEST(Donut, RoundedSectorCoversWhatTheStrokedShrunkSectorCovered) {
    // The reference: the sector shrunk by r, filled and stroked 2r wide with round joins.
    const QPointF c(80, 80);
    const double outer = 75, inner = outer * Donut::innerRatio, mid = (inner + outer) / 2;
    struct Case {
        double start, span, r;
    };
    for (const Case& k : {Case{90, -200, 5}, Case{10, -30, 5}, Case{-100, -300, 3}, Case{45, -8, 2}}) {
        SCOPED_TRACE(k.span);
        auto draw = [&](bool filled) {
            QImage img(160 * 2, 160 * 2, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(2);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(Qt::black);
            if (filled) {
                p.setPen(Qt::NoPen);
                p.drawPath(Donut::roundedSector(c, inner, outer, k.start, k.span, k.r));
            } else {
                const double shrink = k.r / mid * 180.0 / M_PI;
                p.setPen(QPen(Qt::black, 2 * k.r, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPath(Donut::sector(c, inner + k.r, outer - k.r, k.start - shrink, k.span + 2 * shrink));
            }
            return img;
        };
        const auto [inked, differ] = inkCompared(draw(true), draw(false), 128, 96);
        ASSERT_GT(inked, 100);
        // The stroker's offset of a curve is an approximation: a few edge pixels may lean the other way.
        EXPECT_LT(differ, inked / 100) << differ << " of " << inked;
    }
}

// ---- The ring's text --------------------------------------------------------

TEST(Ring, TextLaidOutOnceDrawsLikeTextLaidOutEachTime) {
    Ring::TextCache cache;
    for (const Ring::Values& v : {Ring::Values{0.42, {Theme::blue()}, 130, std::nullopt, QStringLiteral("CPU")},
                                  Ring::Values{0.07, {Theme::blue()}, 72, QStringLiteral("3.1 GB"), std::nullopt}}) {
        SCOPED_TRACE(v.size);
        auto draw = [&](Ring::TextCache* c) {
            QImage img(160 * 2, 160 * 2, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(2);
            img.fill(Qt::white);
            QPainter p(&img);
            Ring::paintText(p, QRectF(15, 15, v.size, v.size), v, c);
            return img;
        };
        const QImage once = draw(nullptr);
        EXPECT_EQ(draw(&cache), once);
        EXPECT_EQ(draw(&cache), once);  // from the cache
    }
}

// ---- Cards over the window background ---------------------------------------

TEST(GlassCard, OverTheWindowBackgroundItIsOpaqueAndLooksTheSame) {
    struct Case {
        const char* name;
        bool filledBetween;  // a widget between the card and the background fills its own
    };
    for (const Case& c : {Case{"on the background", false}, Case{"on a filled panel", true}}) {
        SCOPED_TRACE(c.name);
        Aurora aurora(Theme::blue());
        aurora.resize(300, 200);
        auto* panel = new QWidget(&aurora);
        panel->setGeometry(0, 0, 300, 200);
        panel->setAutoFillBackground(c.filledBetween);
        auto* card = new GlassCard(QString(), QString(), Theme::pink(), nullptr, panel);
        card->setGeometry(30, 40, 200, 120);
        auto* inside = new QWidget(card);
        inside->setGeometry(20, 20, 50, 30);
        showSettled(aurora, QSize(300, 200));
        EXPECT_EQ(card->testAttribute(Qt::WA_OpaquePaintEvent), !c.filledBetween);

        // A repaint inside the card paints nothing beneath an opaque card.
        PaintLog log;
        inside->update();
        settle();
        EXPECT_EQ(log.of(c.filledBetween ? panel : static_cast<QWidget*>(&aurora)).isEmpty(), !c.filledBetween);

        if (c.filledBetween) {
            // The panel stops filling after the card was shown (as a scroll area's page does once placed):
            // the card's next repaint finds the background under it.
            panel->setAutoFillBackground(false);
            card->update();
            settle();
            EXPECT_TRUE(card->testAttribute(Qt::WA_OpaquePaintEvent));
            continue;
        }
        // The card's picture is the background with the card's own over it.
        QImage expected(aurora.size(), QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&expected);
            Aurora::paint(p, QRectF(aurora.rect()), Theme::blue(), Theme::isDark(), LookStore::shared().look());
            p.translate(card->pos());
            GlassCard::paintBackground(p, QRectF(card->rect()), Theme::pink(), false, LookStore::shared().look());
        }
        const QImage shown = aurora.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Equal but for rounding where the card's smoothed edge is blended.
        int most = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = expected.pixel(x, y), b = shown.pixel(x, y);
                most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                 std::abs(qBlue(a) - qBlue(b))});
            }
        EXPECT_LE(most, 3);
    }
}
