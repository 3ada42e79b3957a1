#include "pages/RamPage.h"

#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "pages/PageModels.h"
#include "ui/CardChrome.h"
#include "ui/CardGrid.h"
#include "ui/Donut.h"
#include "ui/HistoryChart.h"
#include "ui/Localized.h"
#include "ui/ProcessTable.h"
#include "ui/PulseDot.h"
#include "ui/Theme.h"
#include "ui/UsageDonut.h"
#include "ui/ValueRows.h"
#include "ui/ViewPaint.h"

#include <QVBoxLayout>

using namespace PagePieces;

namespace {
// The title-2 text style: 22 points, semibold.
QFont title2() { return ViewPaint::font(22, QFont::DemiBold); }
}  // namespace

RamPage::RamPage(Store& store, QWidget* parent) : PageView(store, parent) {
    QVBoxLayout* page = vbox(16, this);

    page->addWidget(donutCard(this, 4, m_donut, m_legend));

    GlassCard* history =
        card(QStringLiteral("Usage history"), QStringLiteral("chart.xyaxis.line"), Theme::orange(), this);
    m_hist = new HistoryChart({}, PageModel::pageColorList(Page::ram), true, 130);
    history->setContent(m_hist);
    page->addWidget(history);

    auto* pairHost = new QWidget(this);
    auto* grid = new CardGrid(2, 220, 14, pairHost);
    m_pressureCard = card(QStringLiteral("Memory pressure"), QStringLiteral("waveform.path.ecg"), Theme::ok());
    QHBoxLayout* state = hbox(8);
    m_pressureDot = new PulseDot(Theme::ok());
    state->addWidget(m_pressureDot, 0, Qt::AlignVCenter);
    m_pressureText = text(QString(), title2(), [this] { return m_pressureColor; });
    state->addWidget(m_pressureText, 1, Qt::AlignVCenter);
    m_pressureCard->body()->addLayout(state);
    GlassCard* swap = card(QStringLiteral("Swap"), QStringLiteral("arrow.left.arrow.right"), Theme::orange());
    m_swap = text(QString(), ViewPaint::monoDigits(title2()), primaryColor());
    swap->setContent(m_swap);
    grid->addWidget(m_pressureCard);
    grid->addWidget(swap);
    page->addWidget(pairHost);

    m_procs = new ProcessTable(ProcessTable::Column::memory, PageModel::pageColorList(Page::ram), this);
    page->addWidget(m_procs);
    page->addStretch(1);
    refresh();
}

void RamPage::refresh() {
    const PageModel::Ram m = PageModel::ram(m_store);
    UsageDonut::show(m, *m_donut, m_legend);
    m_donut->setSub(m.sub);
    m_hist->setPoints(m.hist);
    if (m_pressureColor != m.pressure.color) {
        m_pressureColor = m.pressure.color;
        m_pressureCard->setTint(m_pressureColor);
        m_pressureDot->setColor(m_pressureColor);
        m_pressureText->update();
    }
    m_pressureText->setText(L(m.pressure.label));
    m_swap->setText(L(m.swap));
    m_procs->setProcs(m.procs);
}
