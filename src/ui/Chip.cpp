#include "ui/Chip.h"

#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QPainter>
#include <cmath>

Chip::Chip(const QString& shown, const QString& symbol, const QFont& font, QMarginsF insets, QWidget* parent)
    : QWidget(parent), m_text(shown), m_symbol(symbol), m_font(font), m_insets(insets) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::set(const QString& shown, const QColor& ink, const QColor& fill) {
    if (shown == m_text && ink == m_ink && fill == m_fill) return;
    const bool resize = shown != m_text;
    m_text = shown;
    m_ink = ink;
    m_fill = fill;
    if (resize) updateGeometry();
    update();
}

void Chip::setSymbol(const QString& symbol) {
    if (symbol == m_symbol) return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

QSize Chip::sizeHint() const {
    const QFontMetricsF fm(m_font);
    const double sym = m_symbol.isEmpty() ? 0 : fm.height() + 3;
    return {int(std::ceil(m_insets.left() + sym + fm.horizontalAdvance(m_text) + m_insets.right())),
            int(std::ceil(m_insets.top() + fm.height() + m_insets.bottom()))};
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill.isValid() ? m_fill : Theme::surface2());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QColor ink = m_ink.isValid() ? m_ink : ViewPaint::primary();
    const QFontMetricsF fm(m_font);
    double x = m_insets.left();
    if (!m_symbol.isEmpty()) {
        const double s = fm.height() - 1;
        ViewPaint::symbol(p, QRectF(x, (r.height() - s) / 2, s, s), m_symbol, ink);
        x += s + 4;
    }
    p.setFont(m_font);
    p.setPen(ink);
    p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}
