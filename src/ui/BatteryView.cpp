#include "ui/BatteryView.h"

#include "metrics/Perf.h"
#include "ui/Motion.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

BatteryShape::BatteryShape(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_level = new Motion(800, this);
    connect(m_level, &Motion::frame, this, [this] {
        m_drawn = m_from + (level(m_percent) - m_from) * m_level->progress();
        update();
    });
    // The pulse: the bolt's opacity breathes down and back up once a second.
    m_pulse = new QVariantAnimation(this);
    m_pulse->setDuration(1000);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double bolt = 0.65 + 0.35 * std::cos(2 * M_PI * v.toDouble());
        // Steps of opacity the eye cannot tell apart are not drawn.
        if (std::fabs(bolt - m_bolt) < 1.0 / 64) return;
        m_bolt = bolt;
        update(boltRect());
    });
    connect(&Perf::shared(), &Perf::liteChanged, this, [this] { syncPulse(); });
}

BatteryShape::BatteryShape(double percent, bool charging, double width, QWidget* parent) : BatteryShape(parent) {
    m_percent = percent;
    m_drawn = level(percent);
    m_charging = charging;
    m_width = std::isfinite(width) && width > 0 ? width : 0;
}

double BatteryShape::level(double percent) { return ViewPaint::clamp01(percent); }

std::array<QColor, 2> BatteryShape::colors(double level, Look look) {
    const bool low = level < 0.2;
    if (look == Look::gradient)
        return low ? std::array{Theme::red(), Theme::orange()} : std::array{Theme::green(), Theme::lime()};
    const QColor c = low ? Theme::bad() : Theme::ok();
    return {c, c};
}

BatteryShape::Geometry BatteryShape::geometry(double width, double level) {
    Geometry g;
    g.h = 0.46 * width;
    const double inset = g.h >= 14 ? 7.0 : g.h / 4;
    const double minWidth = 6.0 * inset / 7.0;
    g.charge = QRectF(inset, inset, std::max(minWidth, ViewPaint::clamp01(level) * (width - 2 * inset)),
                      std::max(0.0, g.h - 2 * inset));
    g.terminal = QSizeF(5, 0.35 * g.h);
    g.outlineRadius = 0.3 * g.h;
    g.chargeRadius = 0.2 * g.h;
    g.boltSize = 0.5 * g.h;
    return g;
}

bool BatteryShape::pulsing() const { return m_pulse->state() == QAbstractAnimation::Running; }

void BatteryShape::setPercent(double percent) {
    const double from = m_drawn;
    const double before = level(m_percent);
    m_percent = percent;
    const double to = level(percent);
    if (to == before) return;
    m_level->stop();
    if (!isVisible()) {
        m_drawn = to;
        update();
        return;
    }
    m_from = from;
    const Geometry a = geometry(m_width, from), b = geometry(m_width, to);
    m_level->start((b.charge.width() - a.charge.width()) * devicePixelRatioF());
}

void BatteryShape::setCharging(bool charging) {
    if (charging == m_charging) return;
    m_charging = charging;
    syncPulse();
    update();
}

QRect BatteryShape::boltRect() const {
    const Geometry g = geometry(m_width, 0);
    const QPointF centre(m_width / 2, height() / 2.0);
    return QRectF(centre.x() - g.boltSize / 2, centre.y() - g.boltSize / 2, g.boltSize, g.boltSize)
        .toAlignedRect()
        .adjusted(-1, -1, 1, 1);
}

void BatteryShape::setBodyWidth(double width) {
    m_width = std::isfinite(width) && width > 0 ? width : 0;
    updateGeometry();
    update();
}

void BatteryShape::syncPulse() {
    const bool on = m_charging && isVisible() && !Perf::shared().lite();
    if (on && !pulsing()) m_pulse->start();
    if (!on) {
        m_pulse->stop();
        m_bolt = 1;
        update();
    }
}

void BatteryShape::showEvent(QShowEvent*) { syncPulse(); }
void BatteryShape::hideEvent(QHideEvent*) { syncPulse(); }

QSize BatteryShape::sizeHint() const {
    const Geometry g = geometry(m_width, 0);
    return {static_cast<int>(std::ceil(m_width + terminalGap + g.terminal.width())), static_cast<int>(std::ceil(g.h))};
}

void BatteryShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Geometry g = geometry(m_width, 0);
    paint(p, QPointF(0, (height() - g.h) / 2), m_width, m_drawn, m_charging, m_bolt, LookStore::shared().look());
}

void BatteryShape::paint(QPainter& p, const QPointF& topLeft, double width, double level, bool charging,
                         double boltOpacity, Look look) {
    if (!(width > 0)) return;
    const Geometry g = geometry(width, level);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(topLeft);
    const QRectF body(0, 0, width, g.h);

    // Outline stroked inside the body's edge.
    constexpr double line = 2.5;
    p.setPen(QPen(Theme::muted(), line));
    p.setBrush(Qt::NoBrush);
    const QRectF inner = body.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    const double r = std::max(0.0, g.outlineRadius - line / 2);
    p.drawRoundedRect(inner, r, r);

    const auto pair = colors(ViewPaint::clamp01(level), look);
    QLinearGradient fill(g.charge.topLeft(), g.charge.topRight());
    fill.setColorAt(0, pair[0]);
    fill.setColorAt(1, pair[1]);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const double cr = std::min(g.chargeRadius, std::min(g.charge.width(), g.charge.height()) / 2);
    p.drawRoundedRect(g.charge, cr, cr);

    if (charging) {
        p.setOpacity(std::clamp(boltOpacity, 0.0, 1.0));
        const QRectF bolt(body.center().x() - g.boltSize / 2, body.center().y() - g.boltSize / 2, g.boltSize,
                          g.boltSize);
        ViewPaint::symbol(p, bolt, QStringLiteral("bolt.fill"), Theme::bg());
        p.setOpacity(1);
    }

    const QRectF terminal(width + terminalGap, (g.h - g.terminal.height()) / 2, g.terminal.width(),
                          g.terminal.height());
    p.setBrush(Theme::muted());
    p.drawRoundedRect(terminal, terminal.width() / 2, terminal.width() / 2);
    p.restore();
}
