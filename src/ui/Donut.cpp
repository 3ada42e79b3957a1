#include "ui/Donut.h"

#include "metrics/Perf.h"
#include "ui/Motion.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

QPainterPath Donut::sector(const QPointF& c, double inner, double outer, double start, double span) {
    QPainterPath path;
    const QRectF out(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer);
    const QRectF in(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner);
    path.arcMoveTo(out, start);
    path.arcTo(out, start, span);
    path.arcTo(in, start + span, -span);
    path.closeSubpath();
    return path;
}

QPainterPath Donut::roundedSector(const QPointF& c, double inner, double outer, double start, double span, double r) {
    // The sector shrunk by r on every side, grown back by a disc of radius r:
    // its arcs, its radial edges moved out by r, and a quarter circle at each
    // corner. A stroke of the shrunk sector 2r wide with round joins covers
    // the same, at many times the cost.
    const double mid = (inner + outer) / 2;
    const double shrink = r / mid * 180.0 / std::numbers::pi;
    const double a = start - shrink, span2 = span + 2 * shrink, b = a + span2;  // span < 0: clockwise
    auto dir = [](double deg) {
        const double rad = deg * std::numbers::pi / 180.0;
        return QPointF(std::cos(rad), -std::sin(rad));
    };
    auto square = [&](const QPointF& centre, double radius) {
        return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    };
    const QPointF ob = c + dir(b) * (outer - r), ib = c + dir(b) * (inner + r);
    const QPointF ia = c + dir(a) * (inner + r), oa = c + dir(a) * (outer - r);
    QPainterPath path;
    path.arcMoveTo(square(c, outer), a);
    path.arcTo(square(c, outer), a, span2);
    path.arcTo(square(ob, r), b, -90);
    path.lineTo(ib + dir(b - 90) * r);
    path.arcTo(square(ib, r), b - 90, -90);
    path.arcTo(square(c, inner), b, -span2);
    path.arcTo(square(ia, r), a + 180, -90);
    path.lineTo(oa + dir(a + 90) * r);
    path.arcTo(square(oa, r), a + 90, -90);
    path.closeSubpath();
    return path;
}

Donut::Donut(QWidget* parent) : QWidget(parent) {
    // A critically damped spring settles like an ease-out without overshoot.
    m_motion = new Motion(animationMs, this);
    connect(m_motion, &Motion::frame, this, [this] {
        const double t = m_motion->progress();
        m_drawn.resize(m_to.size());
        for (int i = 0; i < m_to.size(); ++i) {
            const double from = i < m_from.size() ? m_from[i] : m_to[i];
            m_drawn[i] = from + (m_to[i] - from) * t;
        }
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

Donut::Donut(const QVector<Part>& parts, const QString& center, const QString& sub, double size, QWidget* parent)
    : Donut(parent) {
    m_values = {parts, center, sub, size};
    m_to = m_drawn = plotted(parts);
}

QVector<double> Donut::plotted(const QVector<Part>& parts) {
    QVector<double> out;
    out.reserve(parts.size());
    for (const Part& p : parts) out.push_back(std::isfinite(p.value) ? std::max(p.value, minValue) : minValue);
    return out;
}

QVector<double> Donut::spans(const QVector<double>& plotted) {
    double sum = 0;
    for (double v : plotted) sum += v;
    QVector<double> out;
    out.reserve(plotted.size());
    for (double v : plotted) out.push_back(sum > 0 ? v / sum * 360.0 : 0.0);
    return out;
}

double Donut::travel(const QVector<double>& from, const QVector<double>& to, double size) {
    if (from.size() != to.size()) return size * std::numbers::pi;
    const QVector<double> a = spans(from), b = spans(to);
    // Each boundary between sectors turns by the change of the spans before it.
    double turned = 0, far = 0;
    for (int i = 0; i < a.size(); ++i) {
        turned += b[i] - a[i];
        far = std::max(far, std::fabs(turned));
    }
    return far * std::numbers::pi / 180.0 * size / 2;
}

void Donut::retarget(const QVector<double>& from) {
    const QVector<double> to = plotted(m_values.parts);
    if (to == m_to) return;
    m_to = to;
    // A different set of parts, or saver mode, jumps straight to the new sectors.
    if (Perf::shared().lite() || from.size() != to.size() || !isVisible()) {
        m_motion->stop();
        m_drawn = m_to;
        update();
        return;
    }
    m_from = from;
    m_motion->start(travel(from, to, m_values.size) * devicePixelRatioF());
}

namespace {
bool sameLook(const QVector<Donut::Part>& a, const QVector<Donut::Part>& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].label != b[i].label || a[i].color != b[i].color) return false;
    return true;
}
}  // namespace

void Donut::setParts(const QVector<Part>& parts) {
    const QVector<double> from = m_drawn;
    // New values alone move the sectors (frame by frame); new colours or parts repaint all.
    const bool restyled = !sameLook(parts, m_values.parts);
    m_values.parts = parts;
    retarget(from);
    if (restyled) update();
}

void Donut::setCenter(const QString& center) {
    if (center == m_values.center) return;
    m_values.center = center;
    update();
}

void Donut::setSub(const QString& sub) {
    if (sub == m_values.sub) return;
    m_values.sub = sub;
    update();
}

void Donut::setSize(double size) {
    m_values.size = size;
    updateGeometry();
    update();
}

void Donut::setValues(const Values& values) {
    const QVector<double> from = m_drawn;
    const bool resized = values.size != m_values.size;
    const bool restyled = resized || values.center != m_values.center || values.sub != m_values.sub ||
                          !sameLook(values.parts, m_values.parts);
    m_values = values;
    retarget(from);
    if (resized) updateGeometry();
    if (restyled) update();
}

QSize Donut::sizeHint() const {
    const int side = int(std::ceil(m_values.size));
    return {side, side};
}

void Donut::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_values, m_drawn.size() == m_values.parts.size() ? m_drawn : plotted(m_values.parts));
}

namespace {
struct CentreText {
    QFont big, small;
    QString center, sub;
    double h = 0;
};

CentreText centreText(const Donut::Values& values) {
    CentreText t;
    t.big = ViewPaint::monoDigits(ViewPaint::font(Donut::centerFontSize(values.size), QFont::DemiBold));
    t.small = ViewPaint::font(ViewPaint::TextStyle::caption);
    t.center = ViewPaint::tr(values.center);
    t.sub = ViewPaint::tr(values.sub);
    t.h = QFontMetricsF(t.big).height() + (t.sub.isEmpty() ? 0 : QFontMetricsF(t.small).height());
    return t;
}
}  // namespace

void Donut::paint(QPainter& p, const QRectF& rect, const Values& values, const QVector<double>& drawn) {
    const double size = values.size;
    const QPointF c = rect.center();
    const double outer = size / 2;
    const double inner = outer * innerRatio;
    const double thickness = outer - inner;
    const QVector<double> span = spans(drawn);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Start at twelve o'clock and run clockwise, like the platform's charts.
    double start = 90;
    for (int i = 0; i < values.parts.size() && i < span.size(); ++i) {
        const double sweep = span[i];
        const QColor color = values.parts[i].color;
        const double mid = (inner + outer) / 2;
        // Half the inset on either side of the sector, as an angle at the middle radius.
        const double insetDeg = span.size() > 1 ? (angularInset / 2) / mid * 180.0 / std::numbers::pi : 0.0;
        const double a0 = start - insetDeg;
        const double s = -(sweep - 2 * insetDeg);
        start -= sweep;
        if (s >= 0) {
            // Narrower than its insets: a hairline at the sector's middle.
            const double at = a0 + insetDeg - sweep / 2;
            p.setPen(QPen(color, 0.8, Qt::SolidLine, Qt::FlatCap));
            const double rad = at * std::numbers::pi / 180.0;
            p.drawLine(QPointF(c.x() + inner * std::cos(rad), c.y() - inner * std::sin(rad)),
                       QPointF(c.x() + outer * std::cos(rad), c.y() - outer * std::sin(rad)));
            continue;
        }
        // Rounded corners of radius r (roundedSector).
        const double arcAtInner = std::fabs(s) * std::numbers::pi / 180.0 * inner;
        const double r =
            std::clamp(std::min({cornerRadius, thickness / 2 - 0.01, arcAtInner / 2 - 0.01}), 0.0, cornerRadius);
        if (r <= 0.05) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(sector(c, inner, outer, a0, s));
            continue;
        }
        // The radial edges move in by r measured at the middle radius.
        const double shrink = r / mid * 180.0 / std::numbers::pi;
        const double span2 = s + 2 * shrink;  // s is negative
        if (span2 >= 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(sector(c, inner, outer, a0, s));
            continue;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(roundedSector(c, inner, outer, a0, s, r));
    }

    // The centre texts.
    const CentreText t = centreText(values);
    const QFontMetricsF bm(t.big), sm(t.small);
    double y = c.y() - t.h / 2;
    p.setPen(ViewPaint::primary());
    p.setFont(t.big);
    p.drawText(QRectF(c.x() - outer, y, 2 * outer, bm.height()), Qt::AlignHCenter | Qt::AlignVCenter, t.center);
    if (!t.sub.isEmpty()) {
        y += bm.height();
        p.setFont(t.small);
        p.setPen(ViewPaint::secondary());
        p.drawText(QRectF(c.x() - outer, y, 2 * outer, sm.height()), Qt::AlignHCenter | Qt::AlignVCenter, t.sub);
    }
    p.restore();
}
