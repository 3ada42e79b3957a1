#include "pages/GpuPage.h"

#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "pages/PageModels.h"
#include "ui/CardGrid.h"
#include "ui/HistoryChart.h"
#include "ui/ProcessTable.h"
#include "ui/RingGauge.h"
#include "ui/Theme.h"

#include <QVBoxLayout>

using namespace PagePieces;

GpuPage::GpuPage(Store& store, QWidget* parent) : PageView(store, parent) {
    QVBoxLayout* page = vbox(16, this);

    GlassCard* usage = plainCard(this);
    QHBoxLayout* row = hbox(24);
    m_ring = new Ring(0, {}, 130, std::nullopt, QStringLiteral("GPU"));
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    QVBoxLayout* bars = vbox(12);
    bars->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        m_bars.append(new NameBar());
        bars->addWidget(m_bars.last());
    }
    bars->addStretch(1);
    row->addLayout(bars, 1);
    usage->body()->addLayout(row);
    page->addWidget(usage);

    auto* pairHost = new QWidget(this);
    auto* grid = new CardGrid(2, 220, 14, pairHost);
    GlassCard* gpuCard = card(QStringLiteral("GPU history"), QStringLiteral("chart.xyaxis.line"), Theme::purple());
    m_gpuHist = new HistoryChart({}, PageModel::pageColorList(Page::gpu), true, 110);
    gpuCard->setContent(m_gpuHist);
    GlassCard* renderCard = card(QStringLiteral("Render history"), QStringLiteral("chart.xyaxis.line"), Theme::blue());
    m_renderHist = new HistoryChart({}, {Theme::blue(), Theme::data()}, true, 110);
    renderCard->setContent(m_renderHist);
    grid->addWidget(gpuCard);
    grid->addWidget(renderCard);
    page->addWidget(pairHost);

    GlassCard* tiler = card(QStringLiteral("Tiler history"), QStringLiteral("chart.xyaxis.line"), Theme::mint(), this);
    m_tilerHist = new HistoryChart({}, {Theme::mint(), Theme::green()}, true, 100);
    tiler->setContent(m_tilerHist);
    page->addWidget(tiler);

    m_procs = new ProcessTable(ProcessTable::Column::share, PageModel::pageColorList(Page::gpu), this);
    page->addWidget(m_procs);
    page->addStretch(1);
    refresh();
}

void GpuPage::refresh() {
    const PageModel::Gpu m = PageModel::gpu(m_store, LookStore::shared().look());
    m_ring->setColors(m.ringColors);
    m_ring->setValue(m.util);
    m_ring->setText(m.ringText);
    for (int i = 0; i < m_bars.size(); ++i) m_bars[i]->setBar(m.bars[i]);
    m_gpuHist->setPoints(m.gpuHist);
    m_renderHist->setColors({Theme::blue(), Theme::data()});
    m_renderHist->setPoints(m.renderHist);
    m_renderHist->setEmptyText(m.renderEmpty);
    m_tilerHist->setPoints(m.tilerHist);
    m_tilerHist->setEmptyText(m.tilerEmpty);
    m_procs->setMeasured(m.procsMeasured);
    m_procs->setProcs(m.procs);
}
