#include "ui/DualChart.h"

#include "metrics/Format.h"
#include "ui/HistoryChart.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

DualChart::DualChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(qRound(m_values.height));
}

DualChart::DualChart(const QVector<Point>& a, const QVector<Point>& b, const QString& nameA, const QString& nameB,
                     double height, QWidget* parent)
    : DualChart(parent) {
    setValues(Values{a, b, nameA, nameB, height});
}

void DualChart::setSeries(const QVector<Point>& a, const QVector<Point>& b) {
    QVector<Point> cleanA = HistoryChart::sanitized(a), cleanB = HistoryChart::sanitized(b);
    if (HistoryChart::samePoints(cleanA, m_values.a) && HistoryChart::samePoints(cleanB, m_values.b)) return;
    m_values.a = std::move(cleanA);
    m_values.b = std::move(cleanB);
    update();
}

void DualChart::setNames(const QString& nameA, const QString& nameB) {
    if (nameA == m_values.nameA && nameB == m_values.nameB) return;
    m_values.nameA = nameA;
    m_values.nameB = nameB;
    update();
}

void DualChart::setChartHeight(double height) {
    m_values.height = std::isfinite(height) && height > 0 ? height : 0;
    setFixedHeight(qRound(m_values.height));
    update();
}

void DualChart::setValues(const Values& values) {
    m_values = values;
    m_values.a = HistoryChart::sanitized(values.a);
    m_values.b = HistoryChart::sanitized(values.b);
    if (!(std::isfinite(m_values.height) && m_values.height > 0)) m_values.height = 0;
    setFixedHeight(qRound(m_values.height));
    update();
}

QColor DualChart::colorA(Look look) { return look == Look::gradient ? Theme::cyan() : Theme::data(); }
QColor DualChart::colorB(Look look) { return look == Look::gradient ? Theme::pink() : Theme::muted(); }

double DualChart::top(const Values& values) {
    double m = 0;
    for (const QVector<Point>* s : {&values.a, &values.b})
        for (const Point& pt : *s) m = std::max(m, ViewPaint::finite(pt.v));
    // Nothing above zero yet: a small fixed scale keeps the axis readable.
    if (!(m > 0)) return 10;
    return ViewPaint::niceCeil(m, 3);
}

QSize DualChart::sizeHint() const { return {320, qRound(m_values.height)}; }
QSize DualChart::minimumSizeHint() const { return {80, qRound(m_values.height)}; }

void DualChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_values, LookStore::shared().look());
}

void DualChart::paint(QPainter& p, const QRectF& rect, const Values& values, Look look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect);

    // Legend, top right: a dot and the name for each series, names as given.
    const QFont lf = ViewPaint::font(ViewPaint::TextStyle::caption);
    const QFontMetricsF lm(lf, p.device());
    const QColor ca = colorA(look), cb = colorB(look);
    p.setFont(lf);
    double x = rect.right();
    const double ly = rect.top() + lm.height() / 2;
    for (int i = 1; i >= 0; --i) {
        const QString& name = i == 0 ? values.nameA : values.nameB;
        const double w = lm.horizontalAdvance(name);
        x -= w;
        p.setPen(ViewPaint::secondary());
        p.drawText(QRectF(x, rect.top(), w + 1, lm.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x -= 4 + 7;
        p.setPen(Qt::NoPen);
        p.setBrush(i == 0 ? ca : cb);
        p.drawEllipse(QRectF(x, ly - 3.5, 7, 7));
        x -= 12;
    }

    const QRectF chart(rect.left(), rect.top() + lm.height() + 6, rect.width(), rect.height() - lm.height() - 6);
    const ViewPaint::Axis axis = ViewPaint::valueAxis(
        chart, top(values), [](double v) { return fmtRate(v); }, p.device());
    ViewPaint::drawAxis(p, axis);

    // One time scale for both series, so samples taken together line up.
    double t0 = 0, t1 = 0;
    bool any = false;
    for (const QVector<Point>* s : {&values.a, &values.b})
        for (const Point& pt : *s) {
            t0 = any ? std::min(t0, pt.t) : pt.t;
            t1 = any ? std::max(t1, pt.t) : pt.t;
            any = true;
        }

    for (int i = 0; i < 2; ++i) {
        const QVector<Point>& s = i == 0 ? values.a : values.b;
        if (s.size() < 2) continue;
        const QString& name = i == 0 ? values.nameA : values.nameB;
        const QColor c = i == 0 ? ca : cb;
        QVector<QPointF> xy;
        xy.reserve(s.size());
        for (const Point& pt : s) xy.append({ViewPaint::timeX(axis.plot, pt.t, t0, t1), axis.y(pt.v)});
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QPolygonF line =
            ViewPaint::smoothPolyline(xy, ViewPaint::piecesFor(axis.plot.width() * dpr / (xy.size() - 1)));
        p.setPen(Qt::NoPen);
        p.setBrush(ViewPaint::flatBrush(Theme::withOpacity(c, 0.12)));
        p.drawPolygon(ViewPaint::areaUnder(line, axis.plot.bottom()));
        p.save();
        p.setClipRect(QRectF(axis.plot.left(), chart.top(), axis.plot.width(), chart.height()), Qt::IntersectClip);
        ViewPaint::strokeSegments(p, line, QPen(c, 2),
                                  dashed(values, name) ? QVector<double>{5, 4} : QVector<double>{});
        p.restore();
    }
    p.restore();
}
