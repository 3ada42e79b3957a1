#include "pages/DashboardPage.h"

#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "ui/BatteryView.h"
#include "ui/CardChrome.h"
#include "ui/CardGrid.h"
#include "ui/Localized.h"
#include "ui/RingGauge.h"
#include "ui/Sparkline.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace PagePieces;

namespace {

// The host card's laptop: 64 points. Gradient look: cyan to indigo with an
// indigo glow; flat look: the icon tint, no glow.
class HostSymbol : public QWidget {
public:
    explicit HostSymbol(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(side + 2 * margin, side + 2 * margin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Look look = LookStore::shared().look();
        const QRectF box(margin, margin, side, side);
        if (look == Look::flat) {
            drawSymbol(p, box, QStringLiteral("laptopcomputer"), Theme::iconTint());
            return;
        }
        // The glyph as a path, so it can carry a glow and a gradient fill.
        const QFont f = symbolFont(side);
        const char32_t cp = symbolCodepoint(QStringLiteral("laptopcomputer"));
        const QString glyph = QString::fromUcs4(&cp, 1);
        QPainterPath path;
        path.addText(0, 0, f, glyph);
        const QRectF b = path.boundingRect();
        path.translate(box.center() - b.center());
        ViewPaint::glow(p, path, QPen(Qt::NoBrush, 0), Theme::withOpacity(Theme::indigo(), 0.5), 14);
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        g.setColorAt(0, Theme::cyan());
        g.setColorAt(1, Theme::indigo());
        p.fillPath(path, g);
    }

private:
    static constexpr int side = 64;
    static constexpr int margin = 14;
};

}  // namespace

DashboardPage::DashboardPage(Store& store, QWidget* parent)
    : PageView(store, parent), m_facts(PageModel::MachineFacts::read(store)) {
    QVBoxLayout* page = vbox(16, this);

    // Host card.
    GlassCard* host = plainCard(this);
    QHBoxLayout* hostRow = hbox(22);
    hostRow->addWidget(new HostSymbol(), 0, Qt::AlignVCenter);
    QVBoxLayout* hostText = vbox(4);
    m_host = text(QString(), ViewPaint::font(22, QFont::Bold), primaryColor());
    m_system = text(QString(), ViewPaint::font(ViewPaint::TextStyle::body), secondaryColor());
    m_uptime = new SymbolLabel(QString(), QStringLiteral("clock.arrow.circlepath"));
    m_uptime->setFont(ViewPaint::font(ViewPaint::TextStyle::callout));
    hostText->addWidget(m_host);
    hostText->addWidget(m_system);
    hostText->addWidget(m_uptime);
    hostRow->addLayout(hostText, 1);
    host->body()->addLayout(hostRow);
    page->addWidget(host);

    // Load tiles.
    auto* loadHost = new QWidget(this);
    auto* loadGrid = new CardGrid(std::nullopt, 210, 14, loadHost);
    const Page loadPages[4] = {Page::cpu, Page::gpu, Page::ram, Page::disk};
    for (int i = 0; i < 4; ++i) {
        Load& l = m_loads[i];
        l.tile = new Tile(loadPages[i]);
        QHBoxLayout* row = hbox(12);
        l.ring = new Ring(0, {}, 72, QString(), std::nullopt);
        row->addWidget(l.ring, 0, Qt::AlignVCenter);
        QVBoxLayout* col = vbox(4);
        l.sub = text(QString(), ViewPaint::font(ViewPaint::TextStyle::caption), secondaryColor());
        l.spark = new Sparkline();
        l.spark->setFixedHeight(44);
        col->addWidget(l.sub);
        col->addWidget(l.spark);
        row->addLayout(col, 1);
        l.tile->body()->addLayout(row);
        loadGrid->addWidget(l.tile);
    }
    page->addWidget(loadHost);

    // Network, battery and sensors tiles.
    auto* summaryHost = new QWidget(this);
    auto* summaryGrid = new CardGrid(3, 220, 14, summaryHost);
    m_netTile = new Tile(Page::network);
    for (int i = 0; i < 2; ++i) {
        m_net.append(new LineRow());
        m_netTile->body()->addWidget(m_net.last());
    }
    m_rx = new Sparkline();
    m_rx->setFixedHeight(44);
    m_netTile->body()->addWidget(m_rx);
    summaryGrid->addWidget(m_netTile);

    m_batteryTile = new Tile(Page::battery);
    m_noBattery = text(L(QStringLiteral("No battery")), ViewPaint::font(ViewPaint::TextStyle::body), secondaryColor());
    m_batteryTile->body()->addWidget(m_noBattery);
    m_batteryBody = new QWidget();
    QVBoxLayout* batteryCol = vbox(GlassCard::spacing, m_batteryBody);
    QHBoxLayout* charge = hbox(12);
    m_shape = new BatteryShape(0, false, 92);
    charge->addWidget(m_shape, 0, Qt::AlignVCenter);
    QVBoxLayout* chargeText = vbox(2);
    m_percent = text(QString(), ViewPaint::monoDigits(ViewPaint::font(26, QFont::Bold)), primaryColor());
    m_state = text(QString(), ViewPaint::font(ViewPaint::TextStyle::caption), [] { return Theme::muted(); });
    chargeText->addWidget(m_percent);
    chargeText->addWidget(m_state);
    charge->addLayout(chargeText, 1);
    batteryCol->addLayout(charge);
    for (int i = 0; i < 2; ++i) {
        m_batteryLines.append(new LineRow());
        batteryCol->addWidget(m_batteryLines.last());
    }
    m_batteryTile->body()->addWidget(m_batteryBody);
    summaryGrid->addWidget(m_batteryTile);

    m_sensorsTile = new Tile(Page::sensors);
    auto* sensorsHost = new QWidget();
    m_sensorsLayout = vbox(GlassCard::spacing, sensorsHost);
    m_sensorsTile->body()->addWidget(sensorsHost);
    m_sensorsTile->body()->addStretch(1);
    summaryGrid->addWidget(m_sensorsTile);
    page->addWidget(summaryHost);

    // The System card.
    GlassCard* system = card(QStringLiteral("System"), QStringLiteral("info.circle.fill"), Theme::indigo(), this);
    m_factsHost = new QWidget();
    m_factsLayout = vbox(GlassCard::spacing, m_factsHost);
    system->setContent(m_factsHost);
    page->addWidget(system);
    page->addStretch(1);

    for (Tile* t : tiles()) connect(t, &Tile::clicked, this, &PageView::openPage);
    refresh();
}

QList<Tile*> DashboardPage::tiles() const {
    QList<Tile*> out;
    for (const Load& l : m_loads) out.append(l.tile);
    out << m_netTile << m_batteryTile << m_sensorsTile;
    return out;
}

void DashboardPage::refresh() {
    // The screen can change while the page is open (a monitor plugged in).
    m_facts.screen = PageModel::screenText(PageModel::primaryScreen());
    const PageModel::Dashboard d = PageModel::dashboard(m_store, LookStore::shared().look(), m_facts);
    m_host->setText(d.host);
    m_system->setText(d.system);
    m_uptime->setText(L(d.uptime));
    m_uptime->setColor(ViewPaint::secondary());
    m_uptime->setSymbolColor(Theme::data());

    for (int i = 0; i < 4; ++i) {
        const PageModel::MiniStat& s = d.loads[i];
        Load& l = m_loads[i];
        l.ring->setColors(s.tone);
        l.ring->setText(s.text);
        l.ring->setValue(s.value);
        l.sub->setText(L(s.sub));
        l.sub->setVisible(!s.sub.isEmpty());
        l.spark->setColors(s.colors);
        l.spark->setPercent(s.percent);
        l.spark->setPoints(s.pts);
    }

    for (int i = 0; i < m_net.size(); ++i) m_net[i]->setLine(d.network[i]);
    m_rx->setColors(PageModel::pageColorList(Page::network));
    m_rx->setPercent(false);
    m_rx->setPoints(d.rx);

    m_noBattery->setVisible(!d.battery.present);
    m_batteryBody->setVisible(d.battery.present);
    if (d.battery.present) {
        m_shape->setCharging(d.battery.charging);
        m_shape->setPercent(d.battery.fraction);
        m_percent->setText(d.battery.percent);
        m_state->setText(L(d.battery.state));
        for (int i = 0; i < m_batteryLines.size(); ++i) m_batteryLines[i]->setLine(d.battery.lines[i]);
    }

    syncLines(m_sensors, d.sensors, m_sensorsLayout, m_sensorsLayout->parentWidget());
    syncLines(m_factRows, d.facts, m_factsLayout, m_factsHost);
}
