#include "ui/Sparkline.h"

#include "ui/HistoryChart.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QLinearGradient>
#include <QPainter>

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

Sparkline::Sparkline(const QVector<Point>& points, const QList<QColor>& colors, bool percent, QWidget* parent)
    : Sparkline(parent) {
    setValues(Values{points, colors, percent});
}

void Sparkline::setPoints(const QVector<Point>& points) {
    QVector<Point> clean = HistoryChart::sanitized(points);
    if (HistoryChart::samePoints(clean, m_values.points)) return;
    m_values.points = std::move(clean);
    update();
}

void Sparkline::setColors(const QList<QColor>& colors) {
    if (colors == m_values.colors) return;
    m_values.colors = colors;
    update();
}

void Sparkline::setPercent(bool percent) {
    if (percent == m_values.percent) return;
    m_values.percent = percent;
    update();
}

void Sparkline::setValues(const Values& values) {
    m_values = values;
    m_values.points = HistoryChart::sanitized(values.points);
    update();
}

void Sparkline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_values, LookStore::shared().look());
}

void Sparkline::paint(QPainter& p, const QRectF& rect, const Values& values, Look look) {
    const QVector<Point>& pts = values.points;
    if (pts.size() < 2 || rect.isEmpty()) return;
    const double top = HistoryChart::top(pts, values.percent);
    double t0 = pts.first().t, t1 = t0;
    for (const Point& pt : pts) {
        t0 = std::min(t0, pt.t);
        t1 = std::max(t1, pt.t);
    }
    // Keep half the line's width inside the frame at the top and bottom.
    const QRectF plot = rect.adjusted(0, 0.75, 0, -0.75);
    QVector<QPointF> xy;
    xy.reserve(pts.size());
    for (const Point& pt : pts)
        xy.append({ViewPaint::timeX(plot, pt.t, t0, t1), plot.bottom() - pt.v / top * plot.height()});

    const QColor c = ViewPaint::first(values.colors);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect);
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QPolygonF line = ViewPaint::smoothPolyline(xy, ViewPaint::piecesFor(plot.width() * dpr / (xy.size() - 1)));
    p.setPen(Qt::NoPen);
    if (look == Look::gradient) {
        QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
        fill.setColorAt(0, Theme::withOpacity(c, 0.4));
        fill.setColorAt(1, Theme::withOpacity(c, 0));
        p.setBrush(fill);
    } else {
        p.setBrush(ViewPaint::flatBrush(Theme::withOpacity(c, 0.14)));
    }
    p.drawPolygon(ViewPaint::areaUnder(line, rect.bottom()));
    // Flat ends: the square ends of the segments are cut at the frame's sides.
    ViewPaint::strokeSegments(p, line, QPen(c, 1.5));
    p.restore();
}
