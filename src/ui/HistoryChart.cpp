#include "ui/HistoryChart.h"

#include "metrics/Format.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(qRound(m_values.height));
}

HistoryChart::HistoryChart(const QVector<Point>& points, const QList<QColor>& colors, bool percent, double height,
                           Formatter fmt, QWidget* parent)
    : HistoryChart(parent) {
    setValues(Values{points, colors, percent, height, std::move(fmt), QString()});
}

void HistoryChart::setPoints(const QVector<Point>& points) {
    QVector<Point> clean = sanitized(points);
    if (samePoints(clean, m_values.points)) return;
    m_values.points = std::move(clean);
    update();
}

void HistoryChart::setColors(const QList<QColor>& colors) {
    if (colors == m_values.colors) return;
    m_values.colors = colors;
    update();
}

void HistoryChart::setPercent(bool percent) {
    if (percent == m_values.percent) return;
    m_values.percent = percent;
    update();
}

bool HistoryChart::samePoints(const QVector<Point>& a, const QVector<Point>& b) {
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const Point& x, const Point& y) { return x.id == y.id && x.t == y.t && x.v == y.v; });
}

void HistoryChart::setChartHeight(double height) {
    m_values.height = std::isfinite(height) && height > 0 ? height : 0;
    setFixedHeight(qRound(m_values.height));
    update();
}

void HistoryChart::setFormatter(Formatter fmt) {
    m_values.fmt = std::move(fmt);
    update();
}

void HistoryChart::setEmptyText(const QString& text) {
    if (text == m_values.empty) return;
    m_values.empty = text;
    update();
}

void HistoryChart::setValues(const Values& values) {
    const double h = m_values.height;
    m_values = values;
    m_values.points = sanitized(values.points);
    if (!(std::isfinite(m_values.height) && m_values.height > 0)) m_values.height = 0;
    if (m_values.height != h) setFixedHeight(qRound(m_values.height));
    update();
}

void HistoryChart::setSelection(std::optional<double> t) {
    if (t && !std::isfinite(*t)) t.reset();
    if (t == m_sel) return;
    // The pointer moves over many pixels per sample; only a different sample
    // changes what is drawn.
    const std::optional<Point> before = picked();
    m_sel = t;
    const std::optional<Point> after = picked();
    if (before.has_value() != after.has_value() || (before && (before->id != after->id || before->t != after->t)))
        update();
}

QVector<Point> HistoryChart::sanitized(const QVector<Point>& points) {
    QVector<Point> out;
    out.reserve(points.size());
    for (const Point& pt : points) {
        if (!std::isfinite(pt.t)) continue;
        out.append(Point{pt.id, pt.t, ViewPaint::finite(pt.v)});
    }
    return out;
}

QString HistoryChart::label(const Values& values, double v) {
    v = ViewPaint::finite(v);
    if (values.fmt) return values.fmt(v);
    if (values.percent) {
        // Whole percent, halves away from zero; far-off values must not overflow the int.
        const double pct = std::clamp(std::round(v * 100.0), -1e9, 1e9);
        return QString::number(static_cast<long long>(pct)) + QLatin1Char('%');
    }
    return fmtRate(v);
}

std::optional<Point> HistoryChart::picked(const QVector<Point>& points, std::optional<double> sel) {
    if (!sel || points.isEmpty()) return std::nullopt;
    const Point* best = nullptr;
    double bestDist = 0;
    for (const Point& pt : points) {
        const double d = std::fabs(pt.t - *sel);
        if (!best || d < bestDist) {
            best = &pt;
            bestDist = d;
        }
    }
    return *best;
}

double HistoryChart::top(const QVector<Point>& points, bool percent) {
    if (percent) return 1;
    double m = points.isEmpty() ? 1 : -std::numeric_limits<double>::infinity();
    for (const Point& pt : points) m = std::max(m, ViewPaint::finite(pt.v));
    return std::max(10.0, m);
}

QString HistoryChart::timeText(double t) {
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Short formats stop at minutes; the readout wants the second too.
    if (!format.contains(QLatin1Char('s'))) {
        const qsizetype m = format.lastIndexOf(QLatin1String("mm"));
        if (m >= 0) format.insert(m + 2, QLatin1String(":ss"));
    }
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ViewPaint::finite(t) * 1000.0));
    return locale.toString(when.time(), format);
}

QSize HistoryChart::sizeHint() const { return {320, qRound(m_values.height)}; }
QSize HistoryChart::minimumSizeHint() const { return {80, qRound(m_values.height)}; }

void HistoryChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_values, m_sel, LookStore::shared().look());
}

namespace {
ViewPaint::Axis layoutAxis(const QRectF& rect, const HistoryChart::Values& values, const QPaintDevice* device) {
    return ViewPaint::valueAxis(
        rect, HistoryChart::top(values.points, values.percent),
        [&](double v) { return HistoryChart::label(values, v); }, device);
}

std::pair<double, double> timeSpan(const QVector<Point>& points) {
    if (points.isEmpty()) return {0, 0};
    double t0 = points.first().t, t1 = t0;
    for (const Point& pt : points) {
        t0 = std::min(t0, pt.t);
        t1 = std::max(t1, pt.t);
    }
    return {t0, t1};
}
}  // namespace

void HistoryChart::mouseMoveEvent(QMouseEvent* e) {
    if (m_values.points.isEmpty()) return setSelection(std::nullopt);
    const ViewPaint::Axis axis = layoutAxis(QRectF(rect()), m_values, this);
    const auto [t0, t1] = timeSpan(m_values.points);
    const double x = std::clamp(e->position().x(), axis.plot.left(), axis.plot.right());
    const double f = axis.plot.width() > 0 ? (x - axis.plot.left()) / axis.plot.width() : 0;
    setSelection(t0 + f * (t1 - t0));
}

void HistoryChart::leaveEvent(QEvent* e) {
    setSelection(std::nullopt);
    QWidget::leaveEvent(e);
}

void HistoryChart::paint(QPainter& p, const QRectF& rect, const Values& values, std::optional<double> sel, Look look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect);
    const ViewPaint::Axis axis = layoutAxis(rect, values, p.device());
    ViewPaint::drawAxis(p, axis);

    const QVector<Point>& pts = values.points;
    const QColor c0 = ViewPaint::first(values.colors);
    const auto [t0, t1] = timeSpan(pts);
    const QRectF& plot = axis.plot;

    if (pts.isEmpty() && !values.empty.isEmpty()) {
        p.setFont(ViewPaint::font(ViewPaint::TextStyle::caption));
        p.setPen(ViewPaint::secondary());
        p.drawText(plot, Qt::AlignCenter, ViewPaint::tr(values.empty));
    }
    if (!pts.isEmpty()) {
        QVector<QPointF> xy;
        xy.reserve(pts.size());
        for (const Point& pt : pts) xy.append({ViewPaint::timeX(plot, pt.t, t0, t1), axis.y(pt.v)});

        const bool gradient = look == Look::gradient;
        if (xy.size() >= 2) {
            const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            const QPolygonF line =
                ViewPaint::smoothPolyline(xy, ViewPaint::piecesFor(plot.width() * dpr / (xy.size() - 1)));
            p.setPen(Qt::NoPen);
            if (gradient) {
                QLinearGradient fill(plot.topLeft(), plot.bottomLeft());
                fill.setColorAt(0, Theme::withOpacity(c0, 0.55));
                fill.setColorAt(1, Theme::withOpacity(c0, 0.02));
                p.setBrush(fill);
            } else {
                p.setBrush(ViewPaint::flatBrush(Theme::withOpacity(c0, 0.14)));
            }
            p.drawPolygon(ViewPaint::areaUnder(line, plot.bottom()));
            // The line's square ends would poke past the first and last sample.
            p.save();
            p.setClipRect(QRectF(plot.left(), rect.top(), plot.width(), rect.height()), Qt::IntersectClip);
            if (gradient && values.colors.size() > 1)
                ViewPaint::strokeColorRun(p, line, 2, values.colors, plot);
            else
                ViewPaint::strokeSegments(p, line, QPen(c0, 2));
            p.restore();
        } else {
            // A single sample has no line yet; a dot shows where the history begins.
            p.setPen(Qt::NoPen);
            p.setBrush(c0);
            p.drawEllipse(xy.first(), 2, 2);
        }
    }

    if (const std::optional<Point> pick = picked(pts, sel)) {
        const double x = ViewPaint::timeX(plot, pick->t, t0, t1);
        const double y = axis.y(pick->v);
        QPen rule(ViewPaint::flatBrush(Theme::withOpacity(Theme::muted(), 0.6)), 1, Qt::SolidLine, Qt::FlatCap);
        ViewPaint::strokeSegments(p, QPolygonF({QPointF(x, plot.top()), QPointF(x, plot.bottom())}), rule, {3, 3});
        // Symbol size 50 is an area in square points: a dot about 8 across.
        const double r = std::sqrt(50.0) / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(c0);
        p.drawEllipse(QPointF(x, y), r, r);

        // Readout: value over time, on a rounded plate at the top of the rule,
        // kept inside the chart horizontally.
        const QString value = ViewPaint::tr(label(values, pick->v));
        const QString time = timeText(pick->t);
        const QFont vf = ViewPaint::monoDigits(ViewPaint::font(ViewPaint::TextStyle::caption, QFont::DemiBold));
        const QFont tf = ViewPaint::font(ViewPaint::TextStyle::caption2);
        const QFontMetricsF vm(vf, p.device()), tm(tf, p.device());
        const double w = std::max(vm.horizontalAdvance(value), tm.horizontalAdvance(time)) + 16;
        const double h = vm.height() + 1 + tm.height() + 8;
        QRectF plate(x - w / 2, rect.top() + 1, w, h);
        if (plate.left() < rect.left()) plate.moveLeft(rect.left());
        if (plate.right() > rect.right()) plate.moveRight(rect.right());
        p.setPen(QPen(ViewPaint::flatBrush(Theme::withOpacity(Theme::border(), 0.3)), 0.5));
        p.setBrush(ViewPaint::flatBrush(Theme::withOpacity(Theme::surface(), 0.92)));
        p.drawRoundedRect(plate, 8, 8);
        p.setFont(vf);
        p.setPen(ViewPaint::primary());
        p.drawText(QRectF(plate.left(), plate.top() + 4, w, vm.height()), Qt::AlignCenter, value);
        p.setFont(tf);
        p.setPen(ViewPaint::secondary());
        p.drawText(QRectF(plate.left(), plate.top() + 4 + vm.height() + 1, w, tm.height()), Qt::AlignCenter, time);
    }
    p.restore();
}
