#include "pages/SensorsPage.h"

#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "pages/PageModels.h"
#include "ui/CardChrome.h"
#include "ui/CardGrid.h"
#include "ui/FanView.h"
#include "ui/Localized.h"
#include "ui/RingGauge.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QVBoxLayout>

using namespace PagePieces;

SensorsPage::SensorsPage(Store& store, QWidget* parent) : PageView(store, parent) {
    QVBoxLayout* page = vbox(16, this);

    m_summaryHost = new QWidget(this);
    new CardGrid(std::nullopt, 150, 14, m_summaryHost);
    page->addWidget(m_summaryHost);

    m_fanCard = card(QStringLiteral("Fans"), QStringLiteral("fan.fill"), Theme::data(), this);
    auto* fanHost = new QWidget();
    m_fanRow = hbox(24, fanHost);
    m_fanCard->setContent(fanHost);
    page->addWidget(m_fanCard);

    GlassCard* all = card(QStringLiteral("All temperatures"), QStringLiteral("thermometer.medium"), Theme::red(), this);
    m_noSensors = text(L(QStringLiteral("No temperature sensors available")),
                       ViewPaint::font(ViewPaint::TextStyle::body), secondaryColor());
    all->setContent(m_noSensors);
    m_tempHost = new QWidget();
    m_tempGrid = new FlowGrid(260, 22, 12, m_tempHost);
    all->setContent(m_tempHost);
    page->addWidget(all);
    page->addStretch(1);
    // Until the first reading: no gauges, no fans, and the message instead of the grid.
    m_summaryHost->hide();
    m_fanCard->hide();
    m_tempHost->hide();
    refresh();
}

QList<SpinningFan*> SensorsPage::fans() const {
    QList<SpinningFan*> out;
    for (const Fan& f : m_fans) out.append(f.fan);
    return out;
}

void SensorsPage::refresh() {
    const PageModel::Sensors m = PageModel::sensors(m_store);

    // Summary gauges, identified by their labels.
    QStringList keys;
    for (const PageModel::Summary& s : m.summaries) keys.append(s.label);
    if (keys != m_summaryKeys) {
        for (const Gauge& g : m_gauges) delete g.card;
        m_gauges.clear();
        for (const PageModel::Summary& s : m.summaries) {
            Gauge g;
            g.card = card(s.label, s.symbol, s.tint, m_summaryHost);
            QHBoxLayout* row = hbox(8);
            g.ring = new Ring(0, {}, 78, QString(), std::nullopt);
            row->addWidget(g.ring, 0, Qt::AlignVCenter);
            row->addStretch(1);
            g.card->body()->addLayout(row);
            m_summaryHost->layout()->addWidget(g.card);
            m_gauges.append(g);
        }
        m_summaryKeys = keys;
        m_summaryHost->setVisible(!m_gauges.isEmpty());
    }
    for (int i = 0; i < m_gauges.size(); ++i) {
        const PageModel::Summary& s = m.summaries[i];
        m_gauges[i].card->setTint(s.tint);
        m_gauges[i].ring->setColors(s.ringColors);
        m_gauges[i].ring->setText(s.headline);
        m_gauges[i].ring->setValue(s.ring);
    }

    // Fans, identified by their ids.
    QList<int> fanKeys;
    for (const PageModel::FanEntry& f : m.fans) fanKeys.append(f.id);
    if (fanKeys != m_fanKeys) {
        for (const Fan& f : m_fans) delete f.entry;
        m_fans.clear();
        for (int i = 0; i < m.fans.size(); ++i) {
            Fan f;
            f.entry = new QWidget(m_fanRow->parentWidget());
            QHBoxLayout* row = hbox(14, f.entry);
            f.fan = new SpinningFan(0, 54);
            row->addWidget(f.fan, 0, Qt::AlignVCenter);
            QVBoxLayout* col = vbox(6);
            f.title = text(QString(), ViewPaint::font(ViewPaint::TextStyle::callout, QFont::Medium), primaryColor());
            f.bar = new NameBar();
            col->addWidget(f.title);
            col->addWidget(f.bar);
            row->addLayout(col, 1);
            m_fanRow->addWidget(f.entry, 1);
            m_fans.append(f);
        }
        m_fanKeys = fanKeys;
        m_fanCard->setVisible(!m_fans.isEmpty());
    }
    for (int i = 0; i < m_fans.size(); ++i) {
        m_fans[i].fan->setRpm(m.fans[i].rpm);
        m_fans[i].title->setText(L(m.fans[i].title));
        m_fans[i].bar->setBar(m.fans[i].bar);
    }

    // One bar per sensor, identified by its name.
    QStringList tempKeys;
    for (const PageModel::Bar& b : m.temps) tempKeys.append(b.label);
    if (tempKeys != m_tempKeys) {
        qDeleteAll(m_tempBars);
        m_tempBars.clear();
        for (int i = 0; i < m.temps.size(); ++i) {
            auto* bar = new NameBar(m_tempHost);
            bar->setHeat(true);
            m_tempGrid->addWidget(bar);
            m_tempBars.append(bar);
        }
        m_tempKeys = tempKeys;
        m_noSensors->setVisible(m_tempBars.isEmpty());
        m_tempHost->setVisible(!m_tempBars.isEmpty());
    }
    for (int i = 0; i < m_tempBars.size(); ++i) m_tempBars[i]->setBar(m.temps[i]);
}
