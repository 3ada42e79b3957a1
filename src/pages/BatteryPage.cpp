#include "pages/BatteryPage.h"

#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "pages/PageModels.h"
#include "ui/BatteryView.h"
#include "ui/CardChrome.h"
#include "ui/CardGrid.h"
#include "ui/Localized.h"
#include "ui/RingGauge.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QVBoxLayout>

using namespace PagePieces;

namespace {
QFont gaugeFont() { return ViewPaint::monoDigits(ViewPaint::font(34, QFont::Bold)); }
}  // namespace

BatteryPage::BatteryPage(Store& store, QWidget* parent) : PageView(store, parent) {
    QVBoxLayout* page = vbox(16, this);

    m_none = plainCard(this);
    m_none->setContent(
        text(L(QStringLiteral("No battery found")), ViewPaint::font(ViewPaint::TextStyle::body), secondaryColor()));
    page->addWidget(m_none);

    m_content = new QWidget(this);
    QVBoxLayout* blocks = vbox(16, m_content);

    GlassCard* charge = plainCard();
    QHBoxLayout* row = hbox(28);
    m_shape = new BatteryShape(0, false, 190);
    row->addWidget(m_shape, 0, Qt::AlignVCenter);
    QVBoxLayout* col = vbox(4);
    m_percent = text(QString(), ViewPaint::monoDigits(ViewPaint::font(52, QFont::Bold)), primaryColor());
    m_state = text(QString(), ViewPaint::font(ViewPaint::TextStyle::headline, QFont::DemiBold),
                   [] { return Theme::green(); });
    m_time = text(QString(), ViewPaint::font(ViewPaint::TextStyle::body), secondaryColor());
    col->addWidget(m_percent);
    col->addWidget(m_state);
    col->addWidget(m_time);
    row->addLayout(col);
    row->addStretch(1);
    charge->body()->addLayout(row);
    blocks->addWidget(charge);

    auto* gaugeHost = new QWidget();
    auto* gauges = new CardGrid(std::nullopt, 150, 14, gaugeHost);
    GlassCard* health = card(QStringLiteral("Health"), QStringLiteral("heart.fill"), Theme::pink());
    m_health = new Ring(0, {}, 78);
    QHBoxLayout* healthRow = hbox(0);
    healthRow->addWidget(m_health);
    healthRow->addStretch(1);
    health->body()->addLayout(healthRow);
    GlassCard* cycles = card(QStringLiteral("Cycles"), QStringLiteral("arrow.triangle.2.circlepath"), Theme::data());
    m_cycles = text(QString(), gaugeFont(), primaryColor());
    cycles->setContent(m_cycles);
    GlassCard* temperature = card(QStringLiteral("Temperature"), QStringLiteral("thermometer.medium"), Theme::orange());
    m_temperature = text(QString(), gaugeFont(), primaryColor());
    temperature->setContent(m_temperature);
    GlassCard* power = card(QStringLiteral("Power"), QStringLiteral("bolt.fill"), Theme::yellow());
    m_power = text(QString(), gaugeFont(), primaryColor());
    power->setContent(m_power);
    for (GlassCard* c : {health, cycles, temperature, power}) gauges->addWidget(c);
    blocks->addWidget(gaugeHost);

    GlassCard* details = card(QStringLiteral("Details"), QStringLiteral("info.circle.fill"), Theme::green());
    for (int i = 0; i < 3; ++i) {
        m_details.append(new LineRow());
        details->body()->addWidget(m_details.last());
    }
    blocks->addWidget(details);
    page->addWidget(m_content);
    page->addStretch(1);
    refresh();
}

void BatteryPage::refresh() {
    const PageModel::Battery m = PageModel::battery(m_store, LookStore::shared().look());
    m_none->setVisible(!m.present);
    m_content->setVisible(m.present);
    if (!m.present) return;
    m_shape->setCharging(m.charging);
    m_shape->setPercent(m.fraction);
    m_percent->setText(m.percent);
    m_state->setText(L(m.state));
    m_time->setVisible(m.time.has_value());
    if (m.time) m_time->setText(L(*m.time));
    m_health->setColors(m.healthColors);
    m_health->setValue(m.health);
    m_cycles->setText(m.cycles);
    m_temperature->setText(L(m.temperature));
    m_power->setText(L(m.power));
    for (int i = 0; i < m_details.size(); ++i) m_details[i]->setLine(m.details[i]);
}
