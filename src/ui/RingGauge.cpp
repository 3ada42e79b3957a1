#include "ui/RingGauge.h"

#include "metrics/Perf.h"
#include "ui/Motion.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {

// A translucent colour laid over an opaque one, as the eye sees it.
QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)),
                            float(top.greenF() * a + under.greenF() * (1 - a)),
                            float(top.blueF() * a + under.blueF() * (1 - a)));
}

// The gradient arc, from the top clockwise to `end` (a fraction of the circle),
// its colours running through `run` over the first `sweep` of the circle.
//
// Qt fills angular gradients through a path that hands every few scanlines to
// a thread pool, which costs far more than the drawing itself. Instead the arc
// is laid as short straight pieces (chords), each in one opaque colour, which
// Qt draws on its fast path for thick lines. Each chord is lengthened just
// enough to close the wedge to its neighbour on the outside of the bend, so
// the outer edge stays a smooth circle; round ends are two discs.
void paintSweep(QPainter& p, const QRectF& frame, double lineWidth, double end, double sweep,
                const QList<QColor>& run) {
    const QPointF c = frame.center();
    const double r = frame.width() / 2;
    // The arc lies exactly over the track, so a see-through stop (a single
    // colour's 60 % form) shows the track: lay it over the track colour once
    // here and every piece stays opaque.
    const QColor track = Theme::surface2();
    auto colorAt = [&](double f) { return over(ViewPaint::runColor(run, sweep > 0 ? f / sweep : 0), track); };
    auto point = [&](double f) {
        const double a = -M_PI / 2 + f * 2 * M_PI;
        return c + QPointF(r * std::cos(a), r * std::sin(a));
    };
    // About one piece per 2 degrees on a 78-point ring: short enough that
    // neighbouring colours differ by a step the eye cannot see.
    const int perCircle = std::max(48, static_cast<int>(std::ceil(frame.width() * 1.8)));
    const int n = std::max(1, static_cast<int>(std::ceil(end * perCircle)));
    const double step = end / n;
    // Closing the outer wedge is not enough: where two smoothed ends meet, the
    // background would show through both half-covered pixels. Half a point more
    // puts each end over its neighbour's solid body; the outer edge moves by a
    // hundredth of a point.
    const double lengthen = lineWidth / 2 * std::tan(step * M_PI) + 0.5;
    QPen pen(Qt::black, lineWidth, Qt::SolidLine, Qt::FlatCap);
    p.save();
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < n; ++i) {
        const QPointF a = point(i * step), b = point((i + 1) * step);
        const QLineF chord(a, b);
        const QPointF dir = chord.length() > 0 ? (b - a) / chord.length() : QPointF();
        pen.setColor(colorAt((i + 0.5) * step));
        p.setPen(pen);
        p.drawLine(QLineF(a - dir * lengthen, b + dir * lengthen));
    }
    p.setPen(Qt::NoPen);
    const double cap = lineWidth / 2;
    p.setBrush(colorAt(0));
    p.drawEllipse(point(0), cap, cap);
    p.setBrush(colorAt(end));
    p.drawEllipse(point(end), cap, cap);
    p.restore();
}

}  // namespace

Ring::Ring(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_motion = new Motion(350, this);
    connect(m_motion, &Motion::frame, this, [this] {
        m_drawn = m_from + (shown(m_values.value) - m_from) * m_motion->progress();
        update();
    });
    connect(&Perf::shared(), &Perf::liteChanged, this, &Ring::onLiteChanged);
}

Ring::Ring(double value, const QList<QColor>& colors, double size, std::optional<QString> text,
           std::optional<QString> caption, QWidget* parent)
    : Ring(parent) {
    m_values = Values{value, colors, size, std::move(text), std::move(caption)};
    m_drawn = shown(value);
    updateGeometry();
}

double Ring::shown(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    return std::round(std::min(value, 1.0) * 100.0) / 100.0;
}

QString Ring::percentText(double v) {
    return QString::number(static_cast<int>(std::round(ViewPaint::clamp01(v) * 100.0))) + QLatin1Char('%');
}

QList<QColor> Ring::gradientRun(const QList<QColor>& colors) {
    QList<QColor> run = colors;
    if (run.isEmpty()) run.append(ViewPaint::first(colors));
    if (run.size() < 2) run.append(Theme::withOpacity(run.first(), 0.6));
    run.append(run.first());
    return run;
}

Ring::Metrics Ring::metrics(double size) { return {0.115 * size, 0.24 * size, 0.11 * size, 0.08 * size}; }

double Ring::overhang(double size) { return metrics(size).lineWidth / 2 + metrics(size).glowRadius; }

bool Ring::animating() const { return m_motion->running(); }

QRectF Ring::circleFrame() const {
    const double s = m_values.size;
    return QRectF((width() - s) / 2.0, (height() - s) / 2.0, s, s);
}

void Ring::setValue(double value) {
    const double before = m_drawn;
    const double old = shown(m_values.value);
    m_values.value = value;
    if (shown(value) != old) retarget(before);
}

void Ring::setColors(const QList<QColor>& colors) {
    if (colors == m_values.colors) return;
    m_values.colors = colors;
    update();
}

void Ring::setSize(double size) {
    m_values.size = std::isfinite(size) && size > 0 ? size : 0;
    updateGeometry();
    update();
}

void Ring::setText(std::optional<QString> text) {
    if (text == m_values.text) return;
    m_values.text = std::move(text);
    update();
}

void Ring::setCaption(std::optional<QString> caption) {
    if (caption == m_values.caption) return;
    m_values.caption = std::move(caption);
    update();
}

void Ring::setValues(const Values& values) {
    const double before = m_drawn;
    const bool moved = shown(values.value) != shown(m_values.value);
    const bool resized = values.size != m_values.size;
    const bool same = !moved && !resized && values.colors == m_values.colors && values.text == m_values.text &&
                      values.caption == m_values.caption;
    m_values = values;
    if (same) return;
    if (resized) updateGeometry();
    if (moved)
        retarget(before);
    else
        update();
}

void Ring::setZeroDot(bool on) {
    if (m_zeroDot == on) return;
    m_zeroDot = on;
    update();
}

void Ring::retarget(double from) {
    const double to = shown(m_values.value);
    m_motion->stop();
    // The headline shows the new value at once.
    update();
    // Saver mode applies changes at once; so does a gauge nobody can see yet.
    if (Perf::shared().lite() || !isVisible()) {
        m_drawn = to;
        return;
    }
    m_from = from;
    // The arc's end moves along the circle.
    m_motion->start((to - from) * M_PI * m_values.size * devicePixelRatioF());
}

void Ring::onLiteChanged(bool lite) {
    if (lite && animating()) {
        m_motion->stop();
        m_drawn = shown(m_values.value);
    }
    update();
}

QSize Ring::sizeHint() const {
    const double side = m_values.size + 2 * overhang(m_values.size);
    return {static_cast<int>(std::ceil(side)), static_cast<int>(std::ceil(side))};
}

void Ring::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double s = m_values.size;
    const QRectF frame = circleFrame();
    const Look look = LookStore::shared().look();
    const bool lite = Perf::shared().lite();
    // The dial changes only with the value, colours, look and appearance; most
    // repaints (a new sample with the same whole percent, a window expose)
    // reuse the last one.
    const double dpr = devicePixelRatioF();
    // The dial image sits on whole pixels so it is copied, never resampled.
    const double pad = std::ceil(overhang(s)) + 1;
    const QPointF origin(std::floor(frame.left() - pad), std::floor(frame.top() - pad));
    const QRectF inner = frame.translated(-origin);
    const DialKey key{
        s, dpr, inner.topLeft(), ViewPaint::clamp01(m_drawn), look, lite, Theme::isDark(), m_zeroDot, m_values.colors};
    if (!(key == m_dialKey) || m_dial.isNull()) {
        // The track stays while the arc moves: it is drawn once and copied under every new arc.
        const TrackKey trackKey{s, dpr, inner.topLeft(), look, Theme::isDark()};
        if (!(trackKey == m_trackKey) || m_track.isNull()) {
            const double side = std::ceil(s + 2 * pad + 1);
            m_track = QImage(QSize(int(side * dpr), int(side * dpr)), QImage::Format_ARGB32_Premultiplied);
            m_track.setDevicePixelRatio(dpr);
            m_track.fill(Qt::transparent);
            QPainter tp(&m_track);
            paintTrack(tp, inner);
            m_trackKey = trackKey;
        }
        m_dial = m_track.copy();
        QPainter dp(&m_dial);
        paintDial(dp, inner, m_values.colors, m_drawn, look, lite, m_zeroDot, false);
        dp.end();
        m_dialKey = key;
    }
    p.drawImage(origin, m_dial);
    paintText(p, frame, m_values, &m_textCache);
}

void Ring::paint(QPainter& p, const QRectF& frame, const Values& values, double drawnValue, Look look, bool lite) {
    paintDial(p, frame, values.colors, drawnValue, look, lite);
    paintText(p, frame, values);
}

void Ring::paintTrack(QPainter& p, const QRectF& frame) {
    if (!(frame.width() > 0)) return;
    // A full circle, flat ends, centred on the inscribed circle.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::surface2(), metrics(frame.width()).lineWidth, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(frame);
    p.restore();
}

void Ring::paintDial(QPainter& p, const QRectF& frame, const QList<QColor>& colors, double drawnValue, Look look,
                     bool lite, bool zeroDot, bool track) {
    const double size = frame.width();
    if (!(size > 0)) return;
    const Metrics m = metrics(size);
    const double v = ViewPaint::clamp01(drawnValue);
    if (track) paintTrack(p, frame);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (v <= 0 && !zeroDot) {
        p.restore();
        return;
    }

    // The arc runs from the top clockwise.
    const double end = arcEnd(v);
    if (look == Look::gradient) {
        const QList<QColor> run = gradientRun(colors);
        if (!lite)
            ViewPaint::glowArc(p, frame.center(), size / 2, m.lineWidth, end, Theme::withOpacity(run.first(), 0.4),
                               m.glowRadius);
        paintSweep(p, frame, m.lineWidth, end, gradientSweep(v) / 360.0, run);
    } else {
        // Qt counts angles counter-clockwise from three o'clock.
        QPainterPath arc;
        arc.arcMoveTo(frame, 90);
        arc.arcTo(frame, 90, -end * 360.0);
        p.setPen(QPen(ViewPaint::first(colors), m.lineWidth, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(arc);
    }
    p.restore();
}

namespace {
// The headline and caption, centred as one column with no gap between lines.
struct TextLines {
    QString head, cap;
    QFont headFont, capFont;
    QRectF headBox, capBox;  // the lines' boxes, wider than the circle so a long word is never cut
};

TextLines textLines(const QRectF& frame, const Ring::Values& values, QPaintDevice* device) {
    TextLines t;
    const double size = frame.width();
    const Ring::Metrics m = Ring::metrics(size);
    t.head = values.text ? ViewPaint::tr(*values.text) : Ring::percentText(Ring::shown(values.value));
    t.headFont = ViewPaint::monoDigits(ViewPaint::font(m.headline, QFont::DemiBold));
    const QFontMetricsF hm(t.headFont, device);
    double total = hm.height();
    double capH = 0;
    if (values.caption) {
        t.cap = ViewPaint::tr(*values.caption);
        t.capFont = ViewPaint::font(m.caption, QFont::Normal);
        capH = QFontMetricsF(t.capFont, device).height();
        total += capH;
    }
    const double y = frame.center().y() - total / 2;
    const QRectF wide(frame.left() - size / 2, 0, size * 2, 0);
    t.headBox = QRectF(wide.left(), y, wide.width(), hm.height());
    t.capBox = QRectF(wide.left(), y + hm.height(), wide.width(), capH);
    return t;
}
}  // namespace

void Ring::paintText(QPainter& p, const QRectF& frame, const Values& values, TextCache* cache) {
    const double size = frame.width();
    if (!(size > 0)) return;
    const TextLines t = textLines(frame, values, p.device());
    p.save();
    if (!cache) {
        p.setFont(t.headFont);
        p.setPen(ViewPaint::primary());
        p.drawText(t.headBox, Qt::AlignCenter, t.head);
        if (values.caption) {
            p.setFont(t.capFont);
            p.setPen(Theme::muted());
            p.drawText(t.capBox, Qt::AlignCenter, t.cap);
        }
        p.restore();
        return;
    }
    // Laid out once and kept: the arc moves under the text on every frame of an animation.
    const int dpi = p.device()->logicalDpiY();
    auto line = [&](QStaticText& laid, QFont& laidFont, const QString& text, const QFont& font, const QRectF& box) {
        if (laid.text() != text || laidFont != font || cache->dpi != dpi) {
            laid.setTextFormat(Qt::PlainText);
            laid.setText(text);
            laid.prepare(QTransform(), font);
            laidFont = font;
        }
        p.setFont(font);
        // Centred as drawText centres one line: by its advance and by its ascent and descent.
        const QFontMetricsF fm(font, p.device());
        p.drawStaticText(QPointF(box.center().x() - laid.size().width() / 2,
                                 box.top() + (box.height() - fm.ascent() - fm.descent()) / 2),
                         laid);
    };
    p.setPen(ViewPaint::primary());
    line(cache->head, cache->headFont, t.head, t.headFont, t.headBox);
    if (values.caption) {
        p.setPen(Theme::muted());
        line(cache->caption, cache->captionFont, t.cap, t.capFont, t.capBox);
    }
    cache->dpi = dpi;
    p.restore();
}
