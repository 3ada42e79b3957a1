// Cost of keeping the tray current. Every store change (at most every 700 ms)
// refreshes every item: tooltips always, images only when their state changed.
// An XEmbed tray draws an item's image whenever it repaints it, at its own
// size; on the D-Bus tray a new image is drawn once at each size hosts pick
// from (16 to 48 px) and handed over as ARGB bytes.
// Targets: a refresh of ten items well under 0.1 ms; one image at 22 px well
// under 0.5 ms; a D-Bus tray image at all its sizes under 2 ms. Together with
// the store's pass these keep the idle tray under 0.3 % of one core.

#include "BenchEnv.h"
#include "StoreTestAccess.h"
#include "app/StatusBarController.h"
#include "app/StatusImages.h"
#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "platform/StatusNotifierItem.h"

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QTemporaryDir* g_roots = nullptr;

std::unique_ptr<Store> emptyStore() {
    MetricRoots roots;
    roots.proc = g_roots->path() + "/proc";
    roots.sys = g_roots->path() + "/sys";
    roots.etc = g_roots->path() + "/etc";
    roots.statvfsPath = g_roots->path();
    return std::make_unique<Store>(Defaults::shared(), roots,
                                   [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; });
}

void BM_RefreshTenItems(benchmark::State& state) {
    for (Page p : StatusBarController::order) Defaults::shared().set(StatusBarController::settingsKey(p), true);
    auto store = emptyStore();
    StatusBarController bar(*store, Defaults::shared(), false);
    double v = 0;
    for (auto _ : state) {
        StoreTestAccess(*store).cpu.total = v;  // new tooltips every time
        v = v > 1 ? 0 : v + 0.01;
        bar.refresh();
    }
}
BENCHMARK(BM_RefreshTenItems);

void BM_DrawSymbolImage(benchmark::State& state) {
    const QIcon icon = BarImage::make("cpu.fill");
    for (auto _ : state) benchmark::DoNotOptimize(BarImage::render(icon, int(state.range(0))));
}
// 16 and 22 px take the small drawings; 48 px the symbol font.
BENCHMARK(BM_DrawSymbolImage)->Arg(16)->Arg(22)->Arg(48);

void BM_DrawLogo(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(BarImage::render(BarImage::logo(), int(state.range(0))));
}
BENCHMARK(BM_DrawLogo)->Arg(16)->Arg(22)->Arg(48);

// What a new image costs on the D-Bus tray: every size drawn and converted.
void BM_DBusTrayImage(benchmark::State& state) {
    const QIcon icon = BarImage::make("battery.100.bolt");
    for (auto _ : state) {
        SniImageVector out;
        for (int px : BarImage::traySizes()) out.append(StatusNotifierItem::toSniImage(BarImage::render(icon, px)));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DBusTrayImage);

}  // namespace

int main(int argc, char** argv) {
    BenchEnv env;
    QApplication app(argc, argv);
    QTemporaryDir roots;
    g_roots = &roots;
    return runBenchmarks(argc, argv);
}
