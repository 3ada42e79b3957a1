// Cost of the monitoring pages of the main window, over a store filled with a
// busy laptop's readings:
//  - BM_SwitchToPage: what a click in the sidebar costs the page itself:
//    building its view, the first refresh, laying it out at the window's width
//    and painting it once at twice the density. Target: under 50 ms.
//  - BM_Refresh: one refresh after a store change, with a repaint; this runs
//    on every sampling pass while the page is open.

#include "BenchEnv.h"
#include "StoreTestAccess.h"
#include "PageStore.h"
#include "pages/MonitoringPages.h"
#include "ui/Fonts.h"
#include "ui/Looks.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr Page kPages[] = {Page::dashboard, Page::cpu,     Page::gpu,     Page::ram,      Page::disk,
                           Page::sensors,   Page::network, Page::battery, Page::bluetooth};
constexpr int kWidth = 771;  // the page column of a 1020-point window

PageStore& fixture() {
    static PageStore s;
    return s;
}

void paintOnce(QWidget* w, QImage& img) {
    img.fill(Qt::transparent);
    w->render(&img);
}

void BM_SwitchToPage(benchmark::State& state) {
    const Page page = kPages[state.range(0)];
    state.SetLabel(pageTitle(page).toStdString());
    Store& store = *fixture().store;
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    host.resize(kWidth, 1200);
    host.show();
    QImage img(QSize(kWidth, 1600) * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    for (auto _ : state) {
        PageView* view = createMonitoringPage(page, store, &host);
        column->addWidget(view);
        view->show();
        view->refresh();
        host.resize(kWidth, std::max(1, column->totalHeightForWidth(kWidth)));
        column->activate();
        paintOnce(&host, img);
        delete view;
    }
}
BENCHMARK(BM_SwitchToPage)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

void BM_Refresh(benchmark::State& state) {
    const Page page = kPages[state.range(0)];
    state.SetLabel(pageTitle(page).toStdString());
    Store& store = *fixture().store;
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    PageView* view = createMonitoringPage(page, store, &host);
    column->addWidget(view);
    host.resize(kWidth, std::max(1, column->totalHeightForWidth(kWidth)));
    host.show();
    QImage img(host.size() * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    int i = 0;
    for (auto _ : state) {
        // A pass that moved the readings a little, as the store publishes them.
        StoreTestAccess(store).cpu.total = 0.3 + 0.01 * (i % 20);
        StoreTestAccess(store).rxRate = 2e6 + 1e4 * (i % 7);
        StoreTestAccess(store).uptime += 2;
        ++i;
        view->refresh();
        paintOnce(&host, img);
    }
}
BENCHMARK(BM_Refresh)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BenchEnv env;
    QApplication app(argc, argv);
    applyUiFont();
    LookStore::shared().setLook(Look::gradient);
    return runBenchmarks(argc, argv);
}
