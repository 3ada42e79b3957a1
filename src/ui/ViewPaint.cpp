#include "ui/ViewPaint.h"

#include "ui/Fonts.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ViewPaint {

double clamp01(double v) {
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

double textSize(TextStyle style) {
    switch (style) {
    case TextStyle::caption2: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::footnote: return 10;
    case TextStyle::callout: return 12;
    case TextStyle::body: return 13;
    case TextStyle::headline: return 13;
    }
    return 13;
}

QFont font(double px, QFont::Weight weight) {
    QFont f = uiFont(10, weight);
    // Pixel sizes are whole numbers in QFont; a point size at the 96 dpi Qt
    // lays text out at keeps the fraction (a 78-point ring's 18.72 headline).
    f.setPointSizeF(std::max(1.0, px) * 72.0 / 96.0);
    return f;
}

QFont font(TextStyle style, QFont::Weight weight) { return font(textSize(style), weight); }

QFont monoDigits(QFont f) {
    // Qt 6.4 cannot switch OpenType features; Inter's digits are close to
    // tabular already, and hinting is what makes them jitter, so turn it off.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QColor primary() {
    static const QColor light = LookStore::lightPalette().color(QPalette::WindowText);
    static const QColor dark = LookStore::darkPalette().color(QPalette::WindowText);
    return Theme::isDark() ? dark : light;
}

QColor secondary() { return Theme::muted(); }

QString tr(const QString& english) { return L(english); }

QColor first(const QList<QColor>& colors) { return colors.isEmpty() ? QColor(128, 128, 128) : colors.first(); }

QPolygonF smoothPolyline(const QVector<QPointF>& pts, int pieces) {
    QPolygonF out;
    const qsizetype n = pts.size();
    if (n == 0) return out;
    pieces = std::clamp(pieces, 1, 16);
    out.reserve(1 + (n - 1) * pieces);
    out.append(pts[0]);
    if (n == 2) pieces = 1;
    // Cardinal spline, tension 0.5: tangent = (1 - 0.5) * (next - previous) / 2,
    // end points use their one neighbour; Bezier handles a third along it.
    // The tangent's height is then limited so both handles stay between the
    // point and each neighbour's height: a curve lies inside its control
    // points, so no span leaves the range of its two samples (no dip under a
    // zero baseline beside a spike), and a peak or valley gets a flat tangent.
    auto tangent = [&](qsizetype i) {
        const QPointF a = pts[std::max<qsizetype>(0, i - 1)];
        const QPointF b = pts[std::min(n - 1, i + 1)];
        QPointF t = (b - a) * 0.25;
        const double y = pts[i].y();
        // handle after = y + t/3 within [y, b]; handle before = y - t/3 within [a, y].
        // An end point has only the handle towards its one neighbour.
        const double inf = std::numeric_limits<double>::infinity();
        const double afterLo = i + 1 < n ? std::min(0.0, b.y() - y) : -inf;
        const double afterHi = i + 1 < n ? std::max(0.0, b.y() - y) : inf;
        const double beforeLo = i > 0 ? std::min(0.0, y - a.y()) : -inf;
        const double beforeHi = i > 0 ? std::max(0.0, y - a.y()) : inf;
        const double lo = 3 * std::max(afterLo, beforeLo), hi = 3 * std::min(afterHi, beforeHi);
        t.setY(lo <= hi ? std::clamp(t.y(), lo, hi) : 0.0);
        return t;
    };
    QPointF t0 = n > 2 ? tangent(0) : QPointF();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF t1 = n > 2 ? tangent(i + 1) : QPointF();
        const QPointF p0 = pts[i], p3 = pts[i + 1];
        const QPointF c1 = p0 + t0 / 3.0, c2 = p3 - t1 / 3.0;
        for (int k = 1; k < pieces; ++k) {
            const double t = double(k) / pieces, u = 1 - t;
            out.append(p0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + p3 * (t * t * t));
        }
        out.append(p3);
        t0 = t1;
    }
    return out;
}

int piecesFor(double spacing) {
    if (!(spacing > 0) || !std::isfinite(spacing)) return 1;
    return std::clamp(static_cast<int>(std::ceil(spacing / 6.0)), 1, 16);
}

QPolygonF areaUnder(const QPolygonF& line, double baselineY) {
    if (line.size() < 2) return {};
    QPolygonF area = line;
    area.append(QPointF(line.last().x(), baselineY));
    area.append(QPointF(line.first().x(), baselineY));
    return area;
}

void strokeSegments(QPainter& p, const QPolygonF& line, const QPen& pen, const QVector<double>& dash) {
    if (line.size() < 2) return;
    QPen q = pen;
    q.setStyle(Qt::SolidLine);
    if (q.capStyle() == Qt::RoundCap) q.setCapStyle(Qt::SquareCap);
    QVector<QLineF> segs;
    segs.reserve(line.size());
    if (dash.size() < 2 || dash[0] <= 0 || dash[1] < 0) {
        for (qsizetype i = 0; i + 1 < line.size(); ++i) segs.append(QLineF(line[i], line[i + 1]));
    } else {
        // Walk the line, switching between on and off every dash length, so the
        // pattern runs on across the joints. Square ends add half the width at
        // both ends of every dash, as round caps would.
        const double on = dash[0], off = dash[1];
        bool drawing = true;
        double left = on;  // length left in the current dash or gap
        for (qsizetype i = 0; i + 1 < line.size(); ++i) {
            QPointF a = line[i];
            const QPointF b = line[i + 1];
            double len = QLineF(a, b).length();
            while (len > 0) {
                const double step = std::min(left, len);
                const QPointF c = a + (b - a) * (step / len);
                if (drawing && step > 0) segs.append(QLineF(a, c));
                a = c;
                len -= step;
                left -= step;
                if (left <= 1e-9) {
                    drawing = !drawing;
                    left = drawing ? on : off;
                }
            }
        }
    }
    p.save();
    p.setPen(q);
    p.setBrush(Qt::NoBrush);
    p.drawLines(segs);
    p.restore();
}

void strokeColorRun(QPainter& p, const QPolygonF& line, double width, const QList<QColor>& colors, const QRectF& span) {
    if (line.size() < 2) return;
    if (colors.size() < 2 || !(span.width() > 0)) return strokeSegments(p, line, QPen(first(colors), width));
    constexpr int bands = 64;
    QPen pen(Qt::black, width, Qt::SolidLine, Qt::SquareCap);
    QVector<QLineF> segs;
    segs.reserve(line.size());
    int current = -1;
    auto flush = [&] {
        if (segs.isEmpty()) return;
        pen.setColor(runColor(colors, (current + 0.5) / bands));
        p.setPen(pen);
        p.drawLines(segs);
        segs.clear();
    };
    p.save();
    p.setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        const double mid = (line[i].x() + line[i + 1].x()) / 2;
        const int band = std::clamp(static_cast<int>((mid - span.left()) / span.width() * bands), 0, bands - 1);
        if (band != current) {
            flush();
            current = band;
        }
        segs.append(QLineF(line[i], line[i + 1]));
    }
    flush();
    p.restore();
}

QColor runColor(const QList<QColor>& run, double t) {
    const qsizetype n = run.size() - 1;
    if (n <= 0) return run.isEmpty() ? first(run) : run.first();
    const double x = std::clamp(finite(t), 0.0, 1.0) * n;
    const qsizetype i = std::min<qsizetype>(n - 1, static_cast<qsizetype>(x));
    const double f = x - i;
    const QColor a = run[i], b = run[i + 1];
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * f), float(a.greenF() + (b.greenF() - a.greenF()) * f),
        float(a.blueF() + (b.blueF() - a.blueF()) * f), float(a.alphaF() + (b.alphaF() - a.alphaF()) * f));
}

namespace {
double niceStep(double top, int desired) {
    if (!(top > 0) || !std::isfinite(top) || desired < 2) return 0;
    // Try 1, 2, 2.5 and 5 times the powers of ten around the rough step and keep
    // the one whose tick count is nearest the wish; on a tie the finer one.
    const double rough = top / (desired - 1);
    const double mag = std::pow(10.0, std::floor(std::log10(rough)));
    double best = 0;
    int bestMiss = 1 << 30;
    for (double scale : {0.1, 1.0, 10.0})
        for (double m : {1.0, 2.0, 2.5, 5.0}) {
            const double step = m * mag * scale;
            const int ticks = static_cast<int>(std::floor(top / step + 1e-9)) + 1;
            const int miss = std::abs(ticks - desired);
            if (miss < bestMiss || (miss == bestMiss && step < best)) {
                best = step;
                bestMiss = miss;
            }
        }
    return best;
}
}  // namespace

QVector<double> niceTicks(double top, int desired) {
    QVector<double> out;
    const double step = niceStep(top, desired);
    if (step <= 0) return out;
    for (int i = 0; i * step <= top * (1 + 1e-9) && i < 64; ++i) out.append(i * step);
    return out;
}

double niceCeil(double top, int desired) {
    const double step = niceStep(top, desired);
    if (step <= 0) return top;
    return std::ceil(top / step - 1e-9) * step;
}

QFont axisFont() { return monoDigits(font(TextStyle::caption2)); }

Axis valueAxis(const QRectF& rect, double top, const std::function<QString(double)>& label,
               const QPaintDevice* device) {
    Axis a;
    a.top = top > 0 && std::isfinite(top) ? top : 1;
    a.ticks = niceTicks(a.top, 3);
    const QFontMetricsF fm(axisFont(), const_cast<QPaintDevice*>(device));
    double w = 0;
    for (double t : a.ticks) {
        // A tick that is not a number shows no label.
        a.labels.append(std::isfinite(t) ? tr(label(t)) : QString());
        w = std::max(w, fm.horizontalAdvance(a.labels.last()));
    }
    const double half = std::ceil(fm.height() / 2);
    const double gap = w > 0 ? 6 : 0;
    a.labelLeft = rect.left();
    a.plot = QRectF(rect.left() + std::ceil(w) + gap, rect.top() + half, 0, 0);
    a.plot.setRight(std::max(a.plot.left() + 1, rect.right()));
    a.plot.setBottom(std::max(a.plot.top() + 1, rect.bottom() - half));
    return a;
}

void drawAxis(QPainter& p, const Axis& a) {
    p.save();
    const QPen grid(Theme::line(), 0.5, Qt::SolidLine, Qt::FlatCap);
    for (double t : a.ticks) {
        const double y = a.y(t);
        strokeSegments(p, QPolygonF({QPointF(a.plot.left(), y), QPointF(a.plot.right(), y)}), grid, {2, 3});
    }
    p.setFont(axisFont());
    p.setPen(Theme::muted());
    const QFontMetricsF fm(p.font(), p.device());
    for (qsizetype i = 0; i < a.ticks.size(); ++i) {
        const double y = a.y(a.ticks[i]);
        const QRectF box(a.labelLeft, y - fm.height() / 2, a.plot.left() - 6 - a.labelLeft, fm.height());
        p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, a.labels[i]);
    }
    p.restore();
}

QBrush flatBrush(const QColor& color) {
    if (color.alpha() == 255 || color.alpha() == 0) return QBrush(color);
    QLinearGradient g(0, 0, 0, 1);  // vertical: Qt fills those a scanline at a time
    g.setColorAt(0, color);
    g.setColorAt(1, color);
    return QBrush(g);
}

namespace {
constexpr int glowLayers = 5;

// A blurred shadow is about half its colour's opacity at the shape's edge
// and fades out over the radius. Layer k reaches k/layers of the radius past
// the edge, so a point there is under the layers that reach it; each carries
// the share that makes all of them together reach half the opacity.
QColor glowLayerColor(const QColor& color) {
    const double edge = 0.5 * std::min(color.alphaF(), 1.0f);
    const double each = 1.0 - std::pow(1.0 - edge, 1.0 / glowLayers);
    QColor c = color;
    c.setAlphaF(float(each));
    return c;
}
}  // namespace

namespace {
// Unit vectors along an arc from twelve o'clock clockwise over `sweep`
// (n + 1 of them), and around each end's half disc (capN - 1 inner ones).
struct ArcDirections {
    QVector<QPointF> along, endCap, startCap;
};

ArcDirections arcDirections(double sweep, int perCircle) {
    ArcDirections d;
    const double a0 = -M_PI / 2, a1 = a0 + std::clamp(sweep, 0.0, 1.0) * 2 * M_PI;
    const int n = std::max(1, int(std::ceil((a1 - a0) / (2 * M_PI) * perCircle)));
    const int capN = std::max(4, perCircle / 4);
    auto unit = [](double a) { return QPointF(std::cos(a), std::sin(a)); };
    d.along.reserve(n + 1);
    for (int i = 0; i <= n; ++i) d.along.append(unit(a0 + (a1 - a0) * i / n));
    // The end's half disc turns through the direction of travel to the inner edge; the start's, backwards.
    for (int i = 1; i < capN; ++i) {
        d.endCap.append(unit(a1 + M_PI * i / capN));
        d.startCap.append(unit(a0 + M_PI + M_PI * i / capN));
    }
    return d;
}

QPolygonF arcBand(const QPointF& c, double r, double width, const ArcDirections& d) {
    QPolygonF out;
    const double half = width / 2;
    out.reserve(2 * d.along.size() + 2 * d.endCap.size());
    for (const QPointF& u : d.along) out.append(c + u * (r + half));
    const QPointF end = c + d.along.last() * r, start = c + d.along.first() * r;
    for (const QPointF& u : d.endCap) out.append(end + u * half);
    for (auto it = d.along.crbegin(); it != d.along.crend(); ++it) out.append(c + *it * (r - half));
    for (const QPointF& u : d.startCap) out.append(start + u * half);
    return out;
}
}  // namespace

QPolygonF arcBand(const QPointF& c, double r, double width, double sweep, int perCircle) {
    return arcBand(c, r, width, arcDirections(sweep, perCircle));
}

void glowArc(QPainter& p, const QPointF& c, double r, double lineWidth, double sweep, const QColor& color,
             double radius) {
    if (radius <= 0 || color.alpha() == 0) return;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(flatBrush(glowLayerColor(color)));
    p.setRenderHint(QPainter::Antialiasing, false);
    // Points a few pixels apart along the widest layer's outer edge.
    const int perCircle = std::max(48, int(std::ceil(2 * M_PI * (r + lineWidth / 2 + radius) / 3)));
    const ArcDirections d = arcDirections(sweep, perCircle);
    for (int i = glowLayers; i >= 1; --i)
        p.drawPolygon(arcBand(c, r, lineWidth + 2.0 * radius * i / glowLayers, d), Qt::WindingFill);
    p.restore();
}

void glowCapsule(QPainter& p, const QRectF& rect, const QColor& color, double radius) {
    if (radius <= 0 || color.alpha() == 0 || rect.isEmpty()) return;
    auto capsule = [](QPainterPath& path, const QRectF& r) {
        const double corner = std::min(r.width(), r.height()) / 2;
        path.addRoundedRect(r, corner, corner);
    };
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(flatBrush(glowLayerColor(color)));
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = glowLayers; i >= 1; --i) {
        // A stroke `width` wide covers width/2 on either side of the edge.
        const double half = radius * i / glowLayers;
        QPainterPath band;
        band.setFillRule(Qt::OddEvenFill);
        capsule(band, rect.adjusted(-half, -half, half, half));
        const QRectF inner = rect.adjusted(half, half, -half, -half);
        if (inner.width() > 0 && inner.height() > 0) capsule(band, inner);
        p.drawPath(band);
    }
    p.restore();
}

void glow(QPainter& p, const QPainterPath& path, const QPen& pen, const QColor& color, double radius) {
    if (radius <= 0 || color.alpha() == 0) return;
    constexpr int layers = glowLayers;
    QPen g = pen;
    g.setBrush(flatBrush(glowLayerColor(color)));
    p.save();
    p.setBrush(Qt::NoBrush);
    // Each layer is faint and they fade into each other, so their edges need no
    // smoothing; unsmoothed they rasterise several times faster.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = layers; i >= 1; --i) {
        g.setWidthF(pen.widthF() + 2.0 * radius * i / layers);
        p.setPen(g);
        p.drawPath(path);
    }
    p.restore();
}

bool FitMemo::changed(const QWidget* w) const {
    const QSize before = m_given;
    return w->sizeHint() != before;
}

void drawCached(QPainter& p, const QRegion& region, const QPixmap& cache) {
    const double dpr = cache.devicePixelRatio();
    auto copy = [&](const QRect& r) {
        p.drawPixmap(QRectF(r), cache, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
    };
    if (region.rectCount() <= 1) return copy(region.boundingRect());
    p.save();
    for (const QRect& r : region) {
        p.setClipRect(r);
        copy(r);
    }
    p.restore();
}

void symbol(QPainter& p, const QRectF& rect, const QString& name, const QColor& color) {
    if (name.isEmpty()) return;
    drawSymbol(p, rect, name, color);
}

}  // namespace ViewPaint
