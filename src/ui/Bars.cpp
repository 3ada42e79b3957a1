#include "ui/Bars.h"

#include "ui/Motion.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
// A spring with damping 1 settles without overshoot; an ease-out of the same
// length is indistinguishable at these sizes.
constexpr int springMs = 700;

QPainterPath capsule(const QRectF& r) {
    QPainterPath path;
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}
}  // namespace

// ---- GlowBar ---------------------------------------------------------------

GlowBar::GlowBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_motion = new Motion(springMs, this);
    connect(m_motion, &Motion::frame, this, [this] {
        m_drawn = m_from + (shown(m_values.value) - m_from) * m_motion->progress();
        update(barRect());
    });
}

GlowBar::GlowBar(const QString& label, double value, const QList<QColor>& colors, std::optional<QString> text,
                 bool heat, QWidget* parent)
    : GlowBar(parent) {
    m_values = Values{label, value, colors, std::move(text), heat};
    m_drawn = shown(value);
}

GlowBar::GlowBar(const Values& values, QWidget* parent) : GlowBar(parent) {
    m_values = values;
    m_drawn = shown(values.value);
}

double GlowBar::shown(double value) { return ViewPaint::clamp01(value); }

QString GlowBar::percentText(double value) {
    // 0.58 * 100 is 57.999…: a hair above the product keeps whole percentages
    // whole, while 0.999 still reads 99%.
    return QString::number(static_cast<int>(std::trunc(shown(value) * 100.0 + 1e-9))) + QLatin1Char('%');
}

double GlowBar::fillWidth(double v, double w) { return std::max(5.0, shown(v) * w); }

QColor GlowBar::heatFill(double v) { return heatColor(shown(v)); }

void GlowBar::setLabel(const QString& label) {
    if (label == m_values.label) return;
    m_values.label = label;
    update();
}

void GlowBar::setPlainLabel(bool plain) {
    if (plain == m_values.plainLabel) return;
    m_values.plainLabel = plain;
    update();
}

QString GlowBar::shownLabel(const Values& values) {
    return values.plainLabel ? values.label : ViewPaint::tr(values.label);
}

QString GlowBar::shownText(const Values& values) {
    return values.text ? ViewPaint::tr(*values.text) : percentText(values.value);
}

void GlowBar::setValue(double value) {
    const bool moved = shown(value) != shown(m_values.value);
    const bool retext = !m_values.text && percentText(value) != percentText(m_values.value);
    m_values.value = value;
    if (moved)
        retarget();
    else if (retext)
        update();
}

void GlowBar::setColors(const QList<QColor>& colors) {
    if (colors == m_values.colors) return;
    m_values.colors = colors;
    update();
}

void GlowBar::setText(std::optional<QString> text) {
    if (text == m_values.text) return;
    m_values.text = std::move(text);
    update();
}

void GlowBar::setHeat(bool heat) {
    if (heat == m_values.heat) return;
    m_values.heat = heat;
    update();
}

void GlowBar::setValues(const Values& values) {
    const bool moved = shown(values.value) != shown(m_values.value);
    const bool same = !moved && values.label == m_values.label && values.colors == m_values.colors &&
                      values.text == m_values.text && values.heat == m_values.heat &&
                      values.plainLabel == m_values.plainLabel;
    m_values = values;
    if (same) return;
    if (moved)
        retarget();
    else
        update();
}

void GlowBar::retarget() {
    m_motion->stop();
    // The value text shows the new value at once; the bar follows.
    update();
    const double to = shown(m_values.value);
    if (!isVisible()) {
        m_drawn = to;
        return;
    }
    m_from = m_drawn;
    const double w = width();
    m_motion->start((std::min(w, fillWidth(to, w)) - std::min(w, fillWidth(m_from, w))) * devicePixelRatioF());
}

double GlowBar::barTop(QPaintDevice* device) {
    // Asked on every frame of an animation; the fonts change only with the device's density.
    static int dpi = -1;
    static double top = 0;
    const int now = device ? device->logicalDpiY() : 0;
    if (now != dpi) {
        const QFontMetricsF lm(ViewPaint::font(ViewPaint::TextStyle::caption), device);
        const QFontMetricsF vm(ViewPaint::monoDigits(ViewPaint::font(ViewPaint::TextStyle::caption, QFont::Medium)),
                               device);
        top = std::max(lm.height(), vm.height()) + gap;
        dpi = now;
    }
    return top;
}

QRect GlowBar::barRect() const {
    const double top = barTop(const_cast<GlowBar*>(this));
    return QRect(0, int(std::floor(top)) - 1, width(), int(std::ceil(barHeight)) + 3);
}

QSize GlowBar::sizeHint() const {
    const QFontMetricsF fm(ViewPaint::font(ViewPaint::TextStyle::caption, QFont::Medium), this);
    return {200, int(std::ceil(fm.height() + gap + barHeight))};
}

QSize GlowBar::minimumSizeHint() const { return {40, sizeHint().height()}; }

void GlowBar::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // An animation frame repaints the bar alone; the texts above it stand still.
    const bool texts = e->region().intersects(QRect(0, 0, width(), int(std::ceil(barTop(this) - gap))));
    paint(p, QRectF(rect()), m_values, m_drawn, LookStore::shared().look(), texts);
}

void GlowBar::paint(QPainter& p, const QRectF& rect, const Values& values, double drawnValue, Look look, bool texts) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double textH = barTop(p.device()) - gap;
    const QRectF top(rect.left(), rect.top(), rect.width(), textH);

    if (texts) {
        const QFont lf = ViewPaint::font(ViewPaint::TextStyle::caption);
        const QFont vf = ViewPaint::monoDigits(ViewPaint::font(ViewPaint::TextStyle::caption, QFont::Medium));
        const QFontMetricsF lm(lf, p.device()), vm(vf, p.device());
        const QString valueText = shownText(values);
        const double vw = vm.horizontalAdvance(valueText);
        p.setFont(vf);
        p.setPen(ViewPaint::primary());
        p.drawText(top, Qt::AlignRight | Qt::AlignVCenter, valueText);
        p.setFont(lf);
        p.setPen(Theme::muted());
        const QRectF labelBox(top.left(), top.top(), std::max(0.0, top.width() - vw - 8), textH);
        p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter,
                   lm.elidedText(shownLabel(values), Qt::ElideRight, labelBox.width()));
    }

    const QRectF bar(rect.left(), top.bottom() + gap, rect.width(), barHeight);
    p.setPen(Qt::NoPen);
    p.fillPath(capsule(bar), Theme::surface2());
    const double v = shown(drawnValue);
    const QRectF fill(bar.left(), bar.top(), std::min(bar.width(), fillWidth(v, bar.width())), bar.height());
    if (values.heat) {
        p.fillPath(capsule(fill), heatFill(v));
    } else if (look == Look::gradient) {
        QList<QColor> run = values.colors;
        if (run.isEmpty()) run.append(ViewPaint::first(run));
        QLinearGradient g(fill.topLeft(), fill.topRight());
        if (run.size() == 1) {
            g.setColorAt(0, run.first());
            g.setColorAt(1, run.first());
        } else {
            for (qsizetype i = 0; i < run.size(); ++i) g.setColorAt(double(i) / (run.size() - 1), run[i]);
        }
        p.fillPath(capsule(fill), g);
    } else {
        p.fillPath(capsule(fill), ViewPaint::first(values.colors));
    }
    p.restore();
}

// ---- StackBar --------------------------------------------------------------

StackBar::StackBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(barHeight + 2 * glowMargin));
    m_motion = new Motion(springMs, this);
    connect(m_motion, &Motion::frame, this, [this] {
        const double k = m_motion->progress();
        m_drawn = m_parts;
        for (qsizetype i = 0; i < m_drawn.size(); ++i) {
            const double from = i < m_from.size() ? m_from[i].first : 0;
            m_drawn[i].first = from + (ViewPaint::clamp01(m_parts[i].first) - from) * k;
        }
        update();
    });
}

StackBar::StackBar(const QList<Part>& parts, QWidget* parent) : StackBar(parent) {
    m_parts = parts;
    m_drawn = parts;
}

void StackBar::setParts(const QList<Part>& parts) {
    if (parts == m_parts) return;
    QList<double> before, after;
    for (const Part& pt : m_parts) before.append(ViewPaint::clamp01(pt.first));
    for (const Part& pt : parts) after.append(ViewPaint::clamp01(pt.first));
    m_parts = parts;
    if (before == after || !isVisible()) {
        m_motion->stop();
        m_drawn = parts;
        update();
        return;
    }
    m_from = m_drawn;
    for (Part& pt : m_from) pt.first = ViewPaint::clamp01(pt.first);
    QList<Part> to = parts;
    for (Part& pt : to) pt.first = ViewPaint::clamp01(pt.first);
    if (m_from.size() != to.size()) {
        // A segment that comes or goes: the whole bar may move.
        m_motion->start(width() * devicePixelRatioF());
        return;
    }
    // Each segment's far end moves by the change of the widths before it.
    const QList<double> a = segmentWidths(m_from, width()), b = segmentWidths(to, width());
    double ends = 0, far = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        ends += b[i] - a[i];
        far = std::max(far, std::fabs(ends));
    }
    m_motion->start(far * devicePixelRatioF());
}

QList<double> StackBar::segmentWidths(const QList<Part>& parts, double w) {
    QList<double> out;
    out.reserve(parts.size());
    for (const Part& pt : parts) out.append(std::max(3.0, w * ViewPaint::clamp01(pt.first)));
    return out;
}

void StackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_drawn, LookStore::shared().look());
}

void StackBar::paint(QPainter& p, const QRectF& rect, const QList<Part>& parts, Look look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(rect.left(), rect.top() + (rect.height() - barHeight) / 2, rect.width(), barHeight);
    p.fillPath(capsule(bar), Theme::surface2());
    // Segments past the bar's end (the gaps come on top of the widths) are cut at the widget's edge.
    p.setClipRect(rect);
    const QList<double> widths = segmentWidths(parts, bar.width());
    double x = bar.left();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QRectF seg(x, bar.top(), widths[i], bar.height());
        if (look == Look::gradient) ViewPaint::glowCapsule(p, seg, Theme::withOpacity(parts[i].second, 0.5), 3);
        p.fillPath(capsule(seg), parts[i].second);
        x += widths[i] + gap;
    }
    p.restore();
}
