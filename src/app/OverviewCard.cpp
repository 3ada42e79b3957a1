#include "app/OverviewCard.h"

#include "ui/BatteryView.h"
#include "ui/FanView.h"
#include "ui/IconBadge.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/PageColors.h"
#include "ui/Sparkline.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
QFont titleFont() { return ViewPaint::font(ViewPaint::TextStyle::caption, QFont::DemiBold); }
QFont valueFont(double scale = 1.0) {
    return ViewPaint::monoDigits(ViewPaint::font(OverviewCard::valueSize * scale, QFont::Bold));
}
QFont subFont() { return ViewPaint::font(ViewPaint::TextStyle::caption2); }
double valueLineHeight() { return QFontMetricsF(valueFont()).height(); }
}  // namespace

OverviewCard::OverviewCard(const OverviewTile& tile, std::function<void()> action, QWidget* parent)
    : HoverButton(parent), m_tile(tile) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    help(this, QStringLiteral("Open ") + pageTitle(tile.page) + QStringLiteral(" in Vorla"));
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
    syncGraphic();
}

OverviewCard::Graphic OverviewCard::graphicFor(const OverviewTile& tile) {
    if (tile.pts.size() >= 3) return Graphic::sparkline;
    if (tile.spin) return Graphic::fan;
    if (tile.battery) return Graphic::battery;
    return Graphic::none;
}

double OverviewCard::valueScale(const QString& shown, double width) {
    const double w = QFontMetricsF(valueFont()).horizontalAdvance(shown);
    if (w <= width || w <= 0) return 1.0;
    return std::max(0.65, width / w);
}

void OverviewCard::setTile(const OverviewTile& tile) {
    const bool changed = tile.value != m_tile.value || tile.sub != m_tile.sub || tile.plainSub != m_tile.plainSub;
    m_tile = tile;
    syncGraphic();
    if (changed) update();
}

void OverviewCard::syncGraphic() {
    const Graphic g = graphicFor(m_tile);
    if (g != m_graphic) {
        delete m_spark;
        delete m_fan;
        delete m_battery;
        m_spark = nullptr;
        m_fan = nullptr;
        m_battery = nullptr;
        m_graphic = g;
        switch (g) {
        case Graphic::sparkline: m_spark = new Sparkline(this); break;
        case Graphic::fan: m_fan = new SpinningFan(0, graphicHeight, this); break;
        case Graphic::battery: m_battery = new BatteryShape(0, false, 46, this); break;
        case Graphic::none: break;
        }
        for (QWidget* w :
             {static_cast<QWidget*>(m_spark), static_cast<QWidget*>(m_fan), static_cast<QWidget*>(m_battery)})
            if (w) {
                // Clicks and the pointer belong to the tile, not to its drawing.
                w->setAttribute(Qt::WA_TransparentForMouseEvents);
                w->show();
            }
        placeGraphic();
    }
    if (m_spark) {
        const PageColorPair c = pageColors(m_tile.page);
        m_spark->setColors({c[0], c[1]});
        m_spark->setPercent(m_tile.percent);
        m_spark->setPoints(m_tile.pts);
    }
    if (m_fan) m_fan->setRpm(*m_tile.spin);
    if (m_battery) {
        m_battery->setCharging(m_tile.battery->second);
        m_battery->setPercent(m_tile.battery->first);
    }
}

double OverviewCard::graphicTop() const {
    const double title = badgeSize;
    const double sub = QFontMetricsF(subFont()).height();
    return padding + title + rowGap + valueLineHeight() + rowGap + sub + rowGap;
}

void OverviewCard::placeGraphic() {
    const double top = graphicTop();
    const int w = int(width() - 2 * padding);
    if (m_spark) m_spark->setGeometry(int(padding), int(top), w, int(graphicHeight));
    if (m_fan) m_fan->setGeometry(int(padding), int(top), int(graphicHeight), int(graphicHeight));
    if (m_battery) {
        const QSize hint = m_battery->sizeHint();
        m_battery->setGeometry(int(padding), int(top + (graphicHeight - hint.height()) / 2), hint.width(),
                               hint.height());
    }
}

QSize OverviewCard::sizeHint() const { return {220, int(std::ceil(graphicTop() + graphicHeight + padding))}; }
QSize OverviewCard::minimumSizeHint() const { return {120, sizeHint().height()}; }

void OverviewCard::resizeEvent(QResizeEvent* e) {
    HoverButton::resizeEvent(e);
    placeGraphic();
}

void OverviewCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Look look = LookStore::shared().look();
    const QColor tint = pageTint(m_tile.page, look);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // Background.
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    if (look == Look::gradient) {
        p.fillPath(shape, Theme::withOpacity(Theme::surface(), 0.75));
        p.fillPath(shape, Theme::withOpacity(tint, hover() ? 0.16 : 0.05));
        const QColor border = hover() ? Theme::withOpacity(tint, 0.7) : Theme::withOpacity(Theme::border(), 0.25);
        QPainterPath inner;
        inner.addRoundedRect(r.adjusted(0.45, 0.45, -0.45, -0.45), radius - 0.45, radius - 0.45);
        p.strokePath(inner, QPen(border, 0.9));
    } else {
        p.fillPath(shape, hover() ? Theme::surface2() : Theme::surface());
    }

    const double x = padding;
    const double w = width() - 2 * padding;
    double y = padding;

    // Title row: badge, title, arrow.
    IconBadge::paint(p, QPointF(x, y), m_tile.page, badgeSize, look);
    const QFont tf = titleFont();
    const QFontMetricsF tm(tf);
    const double arrow = 9;
    p.setFont(tf);
    p.setPen(Theme::muted());
    const QRectF titleRect(x + badgeSize + 6, y, w - badgeSize - 12 - arrow, badgeSize);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(L(pageTitle(m_tile.page)), Qt::ElideRight, titleRect.width()));
    if (hover())
        ViewPaint::symbol(p, QRectF(x + w - arrow, y + (badgeSize - arrow) / 2, arrow, arrow),
                          QStringLiteral("arrow.up.forward"), tint);
    y += badgeSize + rowGap;

    // Value: shrunk down to 65 % when long, then cut.
    const QString value = L(m_tile.value);
    const double scale = valueScale(value, w);
    const QFont vf = valueFont(scale);
    const QFontMetricsF vm(vf);
    const double lineH = valueLineHeight();
    p.setFont(vf);
    p.setPen(ViewPaint::primary());
    p.drawText(QRectF(x, y, w, lineH), Qt::AlignLeft | Qt::AlignVCenter, vm.elidedText(value, Qt::ElideRight, w));
    y += lineH + rowGap;

    // Detail.
    const QFont sf = subFont();
    const QFontMetricsF sm(sf);
    p.setFont(sf);
    p.setPen(ViewPaint::secondary());
    p.drawText(QRectF(x, y, w, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(m_tile.plainSub ? m_tile.sub : L(m_tile.sub), Qt::ElideRight, w));
}
