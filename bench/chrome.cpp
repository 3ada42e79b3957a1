// Cost of the chrome under every page: the card background, the window
// background and the page badge, drawn into a QImage at twice the density as
// on a HiDPI screen, plus resolving a token. The pages on top repaint every
// sampling pass, and a translucent card repaints its background with them.
// Target: a card background and a cached window background well under 0.2 ms.

#include "BenchEnv.h"
#include "metrics/Page.h"
#include "ui/Aurora.h"
#include "ui/GlassCard.h"
#include "ui/IconBadge.h"
#include "ui/Looks.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QImage canvas(QSize logical) {
    QImage img(logical * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    return img;
}

void BM_Token(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Theme::surface());
}
BENCHMARK(BM_Token);

void BM_CardBackground(benchmark::State& state) {
    const Look look = state.range(0) ? Look::gradient : Look::flat;
    QImage img = canvas({360, 240});
    for (auto _ : state) {
        QPainter p(&img);
        GlassCard::paintBackground(p, QRectF(0, 0, 360, 240), Theme::blue(), state.range(1), look);
    }
}
BENCHMARK(BM_CardBackground)
    ->ArgNames({"gradient", "hover"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

// A card's repaint once its background is cached (the case of every sampling pass).
void BM_CardCached(benchmark::State& state) {
    // At the screen's own density (offscreen: 1), as a real repaint draws.
    GlassCard card("Usage history");
    card.resize(360, 240);
    QImage img(360, 240, QImage::Format_ARGB32_Premultiplied);
    card.render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    for (auto _ : state) card.render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
}
BENCHMARK(BM_CardCached)->Unit(benchmark::kMicrosecond);

// The full window background, as drawn the first time or while the tint eases.
void BM_AuroraUncached(benchmark::State& state) {
    QImage img = canvas({1020, 720});
    for (auto _ : state) {
        QPainter p(&img);
        Aurora::paint(p, QRectF(0, 0, 1020, 720), Theme::blue(), true, Look::gradient);
    }
}
BENCHMARK(BM_AuroraUncached)->Unit(benchmark::kMicrosecond);

// What a repaint of one card's area costs once the background is cached.
void BM_AuroraCachedCardArea(benchmark::State& state) {
    Aurora aurora(Theme::blue());
    aurora.resize(1020, 720);
    QImage img(1020, 720, QImage::Format_ARGB32_Premultiplied);
    aurora.render(&img);  // fills the cache
    const QRegion card(QRect(40, 120, 360, 240));
    for (auto _ : state) aurora.render(&img, QPoint(40, 120), card);
}
BENCHMARK(BM_AuroraCachedCardArea)->Unit(benchmark::kMicrosecond);

void BM_Badge(benchmark::State& state) {
    const Look look = state.range(0) ? Look::gradient : Look::flat;
    QImage img = canvas({62, 62});
    IconBadge::pixmap(Page::cpu, 46, look, 2);  // first draw fills the cache
    for (auto _ : state) {
        QPainter p(&img);
        IconBadge::paint(p, QPointF(8, 8), Page::cpu, 46, look);
    }
}
BENCHMARK(BM_Badge)->ArgNames({"gradient"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_BadgeFirstDraw(benchmark::State& state) {
    qreal size = 46;
    for (auto _ : state) {
        // A new size each time misses the cache: the cost of building it.
        size += 0.001;
        benchmark::DoNotOptimize(IconBadge::pixmap(Page::cpu, size, Look::gradient, 2));
    }
}
BENCHMARK(BM_BadgeFirstDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    BenchEnv env;
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
