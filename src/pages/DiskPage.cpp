#include "pages/DiskPage.h"

#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "ui/CardGrid.h"
#include "ui/Donut.h"
#include "ui/DualChart.h"
#include "ui/Localized.h"
#include "ui/ProcessTable.h"
#include "ui/Theme.h"
#include "ui/UsageDonut.h"
#include "ui/ValueRows.h"

#include <QVBoxLayout>

using namespace PagePieces;

DiskPage::DiskPage(Store& store, QWidget* parent)
    : PageView(store, parent), m_facts(PageModel::MachineFacts::read(store)) {
    QVBoxLayout* page = vbox(16, this);

    page->addWidget(donutCard(this, 3, m_donut, m_legend));

    GlassCard* rw = card(QStringLiteral("Read / Write"), QStringLiteral("chart.xyaxis.line"), Theme::data(), this);
    // The chart shows its series names as given; they are our words, so in the interface language.
    m_chart = new DualChart({}, {}, L(QStringLiteral("Read")), L(QStringLiteral("Write")), 130);
    rw->setContent(m_chart);
    page->addWidget(rw);

    auto* pairHost = new QWidget(this);
    auto* grid = new CardGrid(2, 220, 14, pairHost);
    GlassCard* activity = card(QStringLiteral("Activity"), QStringLiteral("bolt.horizontal.fill"), Theme::data());
    for (int i = 0; i < 4; ++i) {
        m_activity.append(new LineRow());
        activity->body()->addWidget(m_activity.last());
    }
    GlassCard* volume = card(QStringLiteral("Volume"), QStringLiteral("internaldrive.fill"), Theme::green());
    for (int i = 0; i < 3; ++i) {
        m_volume.append(new LineRow());
        volume->body()->addWidget(m_volume.last());
    }
    grid->addWidget(activity);
    grid->addWidget(volume);
    page->addWidget(pairHost);

    m_procs = new ProcessTable(ProcessTable::Column::rates, PageModel::pageColorList(Page::disk), this);
    page->addWidget(m_procs);
    page->addStretch(1);
    refresh();
}

void DiskPage::refresh() {
    const PageModel::Disk m = PageModel::disk(m_store, m_facts);
    UsageDonut::show(m, *m_donut, m_legend);
    m_donut->setSub(m.sub);
    m_chart->setSeries(m.read, m.write);
    for (int i = 0; i < m_activity.size(); ++i) m_activity[i]->setLine(m.activity[i]);
    for (int i = 0; i < m_volume.size(); ++i) m_volume[i]->setLine(m.volume[i]);
    m_procs->setProcs(m.procs);
}
