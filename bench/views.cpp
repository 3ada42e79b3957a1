// Cost of drawing the value views that redraw on every sampling pass: a full
// 120-point history chart and a ring, into a QImage at twice the density as on
// a HiDPI screen. Target: well under half a millisecond each.

#include "BenchEnv.h"
#include "metrics/Types.h"
#include "ui/HistoryChart.h"
#include "ui/Looks.h"
#include "ui/PageColors.h"
#include "ui/RingGauge.h"
#include "ui/Sparkline.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

QVector<Point> history(int n, double base, double amp) {
    QVector<Point> out;
    for (int i = 0; i < n; ++i)
        out.append(Point{quint64(i + 1), 1.7e9 + 2.0 * i, base + amp * std::sin(i / 7.0) + 0.03 * std::cos(i * 1.7)});
    return out;
}

QList<QColor> cpuColors() {
    const PageColorPair c = pageColors(Page::cpu, Look::gradient);
    return {c[0], c[1]};
}

QImage canvas(QSizeF logical) {
    QImage img((logical * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    return img;
}

void BM_HistoryChart(benchmark::State& state) {
    const Look look = state.range(0) ? Look::gradient : Look::flat;
    const bool hover = state.range(1);
    const HistoryChart::Values v{HistoryChart::sanitized(history(120, 0.4, 0.25)), cpuColors(), true, 120, {}, {}};
    QImage img = canvas({360, 120});
    const std::optional<double> sel = hover ? std::optional<double>(1.7e9 + 120.0) : std::nullopt;
    for (auto _ : state) {
        img.fill(Qt::transparent);
        QPainter p(&img);
        HistoryChart::paint(p, QRectF(0, 0, 360, 120), v, sel, look);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_HistoryChart)
    ->ArgNames({"gradient", "hover"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// A new value every time, as on a pass where the reading moved: the whole
// gauge is drawn from scratch.
void BM_Ring(benchmark::State& state) {
    const Look look = state.range(0) ? Look::gradient : Look::flat;
    const bool lite = state.range(1);
    Ring::Values v{0.42, cpuColors(), 78, std::nullopt, QStringLiteral("Load")};
    const double pad = Ring::overhang(78);
    QImage img = canvas({78 + 2 * pad, 78 + 2 * pad});
    int i = 0;
    for (auto _ : state) {
        v.value = 0.2 + 0.01 * (i++ % 60);
        img.fill(Qt::transparent);
        QPainter p(&img);
        Ring::paint(p, QRectF(pad, pad, 78, 78), v, v.value, look, lite);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_Ring)
    ->ArgNames({"gradient", "lite"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

// The widget repainting with an unchanged reading (a pass with the same whole
// percent, an expose): the dial comes from the widget's last drawing.
void BM_RingWidgetRepaint(benchmark::State& state) {
    LookStore::shared().setLook(Look::gradient);
    Ring ring(0.42, cpuColors(), 78, std::nullopt, QStringLiteral("Load"));
    ring.resize(ring.sizeHint());
    QImage img = canvas(ring.sizeHint());
    for (auto _ : state) {
        img.fill(Qt::transparent);
        ring.render(&img);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_RingWidgetRepaint)->Unit(benchmark::kMicrosecond);

// One frame of the value animation: the arc at a new place under the same text.
void BM_RingAnimationFrame(benchmark::State& state) {
    LookStore::shared().setLook(Look::gradient);
    Ring ring(0.42, cpuColors(), 130, std::nullopt, QStringLiteral("CPU"));
    ring.resize(ring.sizeHint());
    QImage img = canvas(ring.sizeHint());
    int i = 0;
    for (auto _ : state) {
        // The widget is never shown, so a new value is drawn at once.
        ring.setText(Ring::percentText(0.42));
        ring.setValue(0.2 + 0.01 * (i++ % 60));
        img.fill(Qt::transparent);
        ring.render(&img);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_RingAnimationFrame)->Unit(benchmark::kMicrosecond);

void BM_Sparkline(benchmark::State& state) {
    const Sparkline::Values v{HistoryChart::sanitized(history(120, 0.4, 0.25)), cpuColors(), true};
    QImage img = canvas({120, 34});
    for (auto _ : state) {
        img.fill(Qt::transparent);
        QPainter p(&img);
        Sparkline::paint(p, QRectF(0, 0, 120, 34), v, Look::gradient);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_Sparkline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    BenchEnv env;
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
