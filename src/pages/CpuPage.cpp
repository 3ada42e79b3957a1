#include "pages/CpuPage.h"

#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "pages/PageModels.h"
#include "ui/Bars.h"
#include "ui/CardGrid.h"
#include "ui/HistoryChart.h"
#include "ui/PageColors.h"
#include "ui/ProcessTable.h"
#include "ui/RingGauge.h"
#include "ui/Theme.h"
#include "ui/UsageDonut.h"
#include "ui/ValueRows.h"

#include <QVBoxLayout>

using namespace PagePieces;

CpuPage::CpuPage(Store& store, QWidget* parent) : PageView(store, parent) {
    QVBoxLayout* page = vbox(16, this);

    GlassCard* usage = plainCard(this);
    QHBoxLayout* row = hbox(24);
    m_ring = new Ring(0, {}, 130, std::nullopt, QStringLiteral("CPU"));
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    QVBoxLayout* side = vbox(10);
    m_split = new StackBar();
    side->addWidget(m_split);
    for (int i = 0; i < 3; ++i) {
        m_legend.append(new Legend());
        side->addWidget(m_legend.last());
    }
    row->addLayout(side, 1);
    usage->body()->addLayout(row);
    page->addWidget(usage);

    GlassCard* history =
        card(QStringLiteral("Usage history"), QStringLiteral("chart.xyaxis.line"), Theme::blue(), this);
    m_hist = new HistoryChart({}, PageModel::pageColorList(Page::cpu), true, 130);
    history->setContent(m_hist);
    page->addWidget(history);

    GlassCard* cores =
        card(QStringLiteral("Load per core"), QStringLiteral("square.grid.3x3.fill"), Theme::blue(), this);
    m_coreHost = new QWidget();
    m_coreGrid = new FlowGrid(220, 18, 12, m_coreHost);
    cores->setContent(m_coreHost);
    page->addWidget(cores);

    auto* pairHost = new QWidget(this);
    auto* grid = new CardGrid(2, 220, 14, pairHost);
    GlassCard* load =
        card(QStringLiteral("Average load"), QStringLiteral("gauge.with.dots.needle.33percent"), Theme::data());
    GlassCard* thermals = card(QStringLiteral("Thermals"), QStringLiteral("thermometer.medium"), Theme::red());
    for (int i = 0; i < 3; ++i) {
        m_load.append(new LineRow());
        load->body()->addWidget(m_load.last());
        m_thermals.append(new LineRow());
        thermals->body()->addWidget(m_thermals.last());
    }
    grid->addWidget(load);
    grid->addWidget(thermals);
    page->addWidget(pairHost);

    m_procs = new ProcessTable(ProcessTable::Column::cpu, PageModel::pageColorList(Page::cpu), this);
    page->addWidget(m_procs);
    page->addStretch(1);
    refresh();
}

void CpuPage::refresh() {
    const PageModel::Cpu m = PageModel::cpu(m_store, LookStore::shared().look());
    m_ring->setColors(m.ringColors);
    m_ring->setValue(m.total);
    m_split->setParts({m.split.begin(), m.split.end()});
    UsageDonut::showLegend(m.legend, m_legend);
    m_hist->setPoints(m.hist);

    // Identified by position: the bars are made again only when the number of cores changes.
    if (m_cores.size() != m.cores.size()) {
        qDeleteAll(m_cores);
        m_cores.clear();
        for (int i = 0; i < m.cores.size(); ++i) {
            auto* bar = new GlowBar(m_coreHost);
            m_coreGrid->addWidget(bar);
            m_cores.append(bar);
        }
        m_coreHost->setVisible(!m_cores.isEmpty());
    }
    for (int i = 0; i < m.cores.size(); ++i) {
        const PageModel::CoreBar& c = m.cores[i];
        if (m_cores[i]->values().label != c.label) m_cores[i]->setLabel(c.label);
        if (m_cores[i]->values().colors != QList<QColor>{c.color}) m_cores[i]->setColors({c.color});
        m_cores[i]->setValue(c.value);
    }
    for (int i = 0; i < 3; ++i) {
        m_load[i]->setLine(m.load[i]);
        m_thermals[i]->setLine(m.thermals[i]);
    }
    m_procs->setProcs(m.procs);
}
