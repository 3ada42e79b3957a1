#include "pages/NetworkPage.h"

#include "metrics/Perf.h"
#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "pages/PageModels.h"
#include "ui/CardChrome.h"
#include "ui/CardGrid.h"
#include "ui/DualChart.h"
#include "ui/FanView.h"
#include "ui/HistoryChart.h"
#include "ui/Localized.h"
#include "ui/ProcessTable.h"
#include "ui/PulseDot.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QDateTime>
#include <QPainter>
#include <QVBoxLayout>

using namespace PagePieces;

// ---- FlowArrow

FlowArrow::FlowArrow(bool up, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), m_up(up), m_color(std::move(color)) {
    setFixedSize(22, 34);
    m_tick.setInterval(tickMs);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&Perf::shared(), &Perf::liteChanged, this, [this] {
        syncTimer();
        update();
    });
}

void FlowArrow::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    syncTimer();
    update();
}

double FlowArrow::phase() const {
    if (!m_active || Perf::shared().lite()) return 0.5;
    return SpinningFan::clockSeconds(QDateTime::currentDateTimeUtc());
}

void FlowArrow::syncTimer() {
    const bool run = m_active && !Perf::shared().lite() && isVisible();
    if (run && !m_tick.isActive())
        m_tick.start();
    else if (!run)
        m_tick.stop();
}

void FlowArrow::showEvent(QShowEvent*) { syncTimer(); }
void FlowArrow::hideEvent(QHideEvent*) { syncTimer(); }

void FlowArrow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor color = m_color();
    const QString symbol = m_up ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
    // A 13-point bold chevron; the icon font's glyph has room around it, so its square is larger.
    constexpr double side = 20;
    for (const PageModel::Chevron& c : PageModel::chevrons(m_up, m_active, phase())) {
        p.setOpacity(std::clamp(c.opacity, 0.0, 1.0));
        const QPointF centre(width() / 2.0, height() / 2.0 + c.dy);
        drawSymbol(p, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), symbol, color);
    }
}

// ---- NetworkPage

namespace {
ChromeText* rateText() {
    return text(QString(), ViewPaint::monoDigits(ViewPaint::font(28, QFont::Bold)), primaryColor());
}
}  // namespace

NetworkPage::NetworkPage(Store& store, QWidget* parent) : PageView(store, parent) {
    QVBoxLayout* page = vbox(16, this);

    auto* rateHost = new QWidget(this);
    auto* rates = new CardGrid(2, 220, 14, rateHost);
    GlassCard* down = card(QStringLiteral("Download"), QStringLiteral("arrow.down.circle.fill"), Theme::data());
    QHBoxLayout* downRow = hbox(8);
    m_downArrow = new FlowArrow(false, [] { return Theme::data(); });
    m_down = rateText();
    downRow->addWidget(m_downArrow, 0, Qt::AlignVCenter);
    downRow->addWidget(m_down, 1, Qt::AlignVCenter);
    down->body()->addLayout(downRow);
    GlassCard* up = card(QStringLiteral("Upload"), QStringLiteral("arrow.up.circle.fill"), Theme::pink());
    QHBoxLayout* upRow = hbox(8);
    m_upArrow = new FlowArrow(true, [] { return Theme::iconTint(); });
    m_up = rateText();
    upRow->addWidget(m_upArrow, 0, Qt::AlignVCenter);
    upRow->addWidget(m_up, 1, Qt::AlignVCenter);
    up->body()->addLayout(upRow);
    rates->addWidget(down);
    rates->addWidget(up);
    page->addWidget(rateHost);

    GlassCard* throughput =
        card(QStringLiteral("Throughput"), QStringLiteral("chart.xyaxis.line"), Theme::data(), this);
    // The chart shows its series names as given; they are our words, so in the interface language.
    m_chart = new DualChart({}, {}, L(QStringLiteral("Download")), L(QStringLiteral("Upload")), 130);
    throughput->setContent(m_chart);
    page->addWidget(throughput);

    auto* infoHost = new QWidget(this);
    auto* info = new CardGrid(2, 220, 14, infoHost);
    GlassCard* connection = card(QStringLiteral("Connection"), QStringLiteral("wifi"), Theme::data());
    QHBoxLayout* state = hbox(8);
    m_dot = new PulseDot(Theme::red());
    m_online = text(QString(), ViewPaint::font(ViewPaint::TextStyle::callout, QFont::DemiBold), primaryColor());
    state->addWidget(m_dot, 0, Qt::AlignVCenter);
    state->addWidget(m_online, 1, Qt::AlignVCenter);
    connection->body()->addLayout(state);
    for (int i = 0; i < 3; ++i) {
        m_connection.append(new LineRow());
        connection->body()->addWidget(m_connection.last());
    }
    GlassCard* address = card(QStringLiteral("Address"), QStringLiteral("number"), Theme::blue());
    for (int i = 0; i < 3; ++i) {
        m_address.append(new LineRow());
        address->body()->addWidget(m_address.last());
    }
    info->addWidget(connection);
    info->addWidget(address);
    page->addWidget(infoHost);

    m_latencyCard = card(QStringLiteral("Latency"), QStringLiteral("timer"), Theme::green(), this);
    m_latency = new HistoryChart({}, {Theme::green(), Theme::mint()}, false, 90,
                                 [](double v) { return QString::asprintf("%.0f ms", v); });
    m_latencyCard->setContent(m_latency);
    m_latencyCard->hide();
    page->addWidget(m_latencyCard);

    m_procs = new ProcessTable(ProcessTable::Column::rates, PageModel::pageColorList(Page::network), this);
    page->addWidget(m_procs);
    page->addStretch(1);
    refresh();
}

void NetworkPage::refresh() {
    const PageModel::Network m = PageModel::network(m_store);
    m_downArrow->setActive(m.downActive);
    m_upArrow->setActive(m.upActive);
    m_down->setText(L(m.down));
    m_up->setText(L(m.up));
    m_chart->setSeries(m.rx, m.tx);
    m_dot->setColor(m.online ? Theme::green() : Theme::red());
    m_online->setText(L(m.online ? QStringLiteral("Online") : QStringLiteral("Offline")));
    for (int i = 0; i < m_connection.size(); ++i) m_connection[i]->setLine(m.connection[i]);
    for (int i = 0; i < m_address.size(); ++i) m_address[i]->setLine(m.address[i]);
    m_latencyCard->setVisible(!m.latency.isEmpty());
    if (!m.latency.isEmpty()) m_latency->setPoints(m.latency);
    m_procs->setMeasured(m.procsMeasured, PageModel::noNetworkTraffic());
    m_procs->setProcs(m.procs);
}
