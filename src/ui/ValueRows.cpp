#include "ui/ValueRows.h"

#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {
QFont rowFont() { return ViewPaint::font(ViewPaint::TextStyle::callout); }
QFont digitsFont() { return ViewPaint::monoDigits(rowFont()); }

QString shown(const QString& text, KV::Verbatim set, KV::Verbatim part) {
    return KV::isVerbatim(set, part) ? text : ViewPaint::tr(text);
}
}  // namespace

// ---- KV --------------------------------------------------------------------

KV::KV(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

KV::KV(const QString& k, const QString& v, std::optional<QString> icon, QWidget* parent) : KV(parent) {
    m_k = k;
    m_v = v;
    m_icon = std::move(icon);
}

KV::KV(const QString& k, const QString& v, Verbatim verbatim, std::optional<QString> icon, QWidget* parent)
    : KV(k, v, std::move(icon), parent) {
    m_verbatim = verbatim;
}

void KV::setKey(const QString& k) {
    if (k == m_k) return;
    m_k = k;
    refit();
}

void KV::setValue(const QString& v) {
    if (v == m_v) return;
    m_v = v;
    refit();
}

void KV::setIcon(std::optional<QString> icon) {
    if (icon == m_icon) return;
    m_icon = std::move(icon);
    refit();
}

void KV::setVerbatim(Verbatim verbatim) {
    if (verbatim == m_verbatim) return;
    m_verbatim = verbatim;
    refit();
}

void KV::refit() {
    if (m_fit.changed(this)) updateGeometry();
    update();
}

QString KV::shownKey() const { return shown(m_k, m_verbatim, Verbatim::key); }
QString KV::shownValue() const { return shown(m_v, m_verbatim, Verbatim::value); }

QSize KV::sizeHint() const {
    const QFontMetricsF fm(rowFont(), this), dm(digitsFont(), this);
    double w = fm.horizontalAdvance(shownKey()) + spacing + dm.horizontalAdvance(shownValue());
    if (m_icon) w += iconColumn + spacing;
    return m_fit.note({int(std::ceil(w)), int(std::ceil(std::max(fm.height(), 16.0)))});
}

QSize KV::minimumSizeHint() const { return {40, sizeHint().height()}; }

void KV::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_k, m_v, m_icon, m_verbatim);
}

void KV::paint(QPainter& p, const QRectF& rect, const QString& k, const QString& v, const std::optional<QString>& icon,
               Verbatim verbatim) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    double x = rect.left();
    if (icon) {
        const double side = ViewPaint::textSize(ViewPaint::TextStyle::caption) + 2;
        ViewPaint::symbol(p, QRectF(x + (iconColumn - side) / 2, rect.center().y() - side / 2, side, side), *icon,
                          Theme::iconTint());
        x += iconColumn + spacing;
    }
    const QFont kf = rowFont(), vf = digitsFont();
    const QFontMetricsF km(kf, p.device()), vm(vf, p.device());
    // The value is never cut; the key gives way (with an ellipsis) when the row is narrow.
    const QString value = shown(v, verbatim, Verbatim::value);
    const double vw = std::min(vm.horizontalAdvance(value), rect.right() - x);
    p.setFont(vf);
    p.setPen(ViewPaint::primary());
    p.drawText(QRectF(rect.right() - vw, rect.top(), vw, rect.height()), Qt::AlignRight | Qt::AlignVCenter,
               vm.elidedText(value, Qt::ElideRight, vw + 0.5));
    const double kw = std::max(0.0, rect.right() - vw - spacing - x);
    p.setFont(kf);
    p.setPen(Theme::muted());
    p.drawText(QRectF(x, rect.top(), kw, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
               km.elidedText(shown(k, verbatim, Verbatim::key), Qt::ElideRight, kw));
    p.restore();
}

// ---- Legend ----------------------------------------------------------------

Legend::Legend(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

Legend::Legend(const QColor& color, const QString& label, const QString& value, QWidget* parent) : Legend(parent) {
    m_color = color;
    m_label = label;
    m_value = value;
}

void Legend::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

void Legend::setLabel(const QString& label) {
    if (label == m_label) return;
    m_label = label;
    refit();
}

void Legend::setValue(const QString& value) {
    if (value == m_value) return;
    m_value = value;
    refit();
}

void Legend::refit() {
    if (m_fit.changed(this)) updateGeometry();
    update();
}

QSize Legend::sizeHint() const {
    const QFontMetricsF fm(rowFont(), this), dm(digitsFont(), this);
    const double w = dot + 3 + spacing + fm.horizontalAdvance(ViewPaint::tr(m_label)) + spacing +
                     dm.horizontalAdvance(ViewPaint::tr(m_value));
    return m_fit.note({int(std::ceil(w)), int(std::ceil(std::max(fm.height(), dot + 6)))});
}

QSize Legend::minimumSizeHint() const { return {40, sizeHint().height()}; }

void Legend::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_color, m_label, m_value, LookStore::shared().look());
}

void Legend::paint(QPainter& p, const QRectF& rect, const QColor& color, const QString& label, const QString& value,
                   Look look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The dot keeps 3 points at its left for its glow.
    const QRectF d(rect.left() + 3, rect.center().y() - dot / 2, dot, dot);
    if (look == Look::gradient) {
        QPainterPath circle;
        circle.addEllipse(d);
        ViewPaint::glow(p, circle, QPen(Qt::NoBrush, 0), color, 3);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(d);

    const QFont lf = rowFont(), vf = digitsFont();
    const QFontMetricsF lm(lf, p.device()), vm(vf, p.device());
    const double x = d.right() + spacing;
    const QString v = ViewPaint::tr(value);
    const double vw = std::min(vm.horizontalAdvance(v), std::max(0.0, rect.right() - x));
    p.setFont(vf);
    p.setPen(ViewPaint::primary());
    p.drawText(QRectF(rect.right() - vw, rect.top(), vw, rect.height()), Qt::AlignRight | Qt::AlignVCenter, v);
    const double lw = std::max(0.0, rect.right() - vw - spacing - x);
    p.setFont(lf);
    p.setPen(Theme::muted());
    p.drawText(QRectF(x, rect.top(), lw, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(ViewPaint::tr(label), Qt::ElideRight, lw));
    p.restore();
}
