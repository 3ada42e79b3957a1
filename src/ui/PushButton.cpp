#include "ui/PushButton.h"

#include "ui/Localized.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

PushButton::PushButton(const QString& shown, const QString& symbol, Style style, Size size, QWidget* parent)
    : HoverButton(parent), m_symbol(symbol), m_style(style), m_size(size) {
    // Escaped, so an "&" in a title never becomes a keyboard shortcut.
    setText(escapeMnemonic(shown));
    setAccessibleName(shown);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

QString PushButton::shown() const { return text().replace(QStringLiteral("&&"), QStringLiteral("&")); }

void PushButton::setShown(const QString& shown) {
    if (shown == this->shown()) return;
    setText(escapeMnemonic(shown));
    setAccessibleName(shown);
    updateGeometry();
    update();
}

void PushButton::setTint(const QColor& tint) {
    if (tint == m_tint) return;
    m_tint = tint;
    update();
}

void PushButton::setSymbol(const QString& symbol) {
    if (symbol == m_symbol) return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

void PushButton::setFullWidth(bool full) {
    setSizePolicy(full ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

double PushButton::height() const {
    switch (m_size) {
    case Size::mini: return 20;
    case Size::small: return 24;
    case Size::large: return 32;
    }
    return 24;
}

double PushButton::pad() const { return m_size == Size::mini ? 6 : m_size == Size::small ? 8 : 14; }

QFont PushButton::buttonFont() const {
    return ViewPaint::font(m_size == Size::large ? 13 : 11, m_size == Size::large ? QFont::DemiBold : QFont::Medium);
}

QSize PushButton::sizeHint() const {
    const double sym = m_size == Size::large ? 15 : m_size == Size::small ? 12 : 10;
    double w = 2 * pad();
    if (!m_symbol.isEmpty()) w += sym;
    if (!shown().isEmpty()) w += QFontMetricsF(buttonFont()).horizontalAdvance(shown()) + (m_symbol.isEmpty() ? 0 : 5);
    if (shown().isEmpty()) w = std::max(w, height() + (m_style == Style::borderless ? -4 : 4));
    return {int(std::ceil(w)), int(height())};
}

QSize PushButton::minimumSizeHint() const { return sizeHint(); }

void PushButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = m_size == Size::large ? 8 : 6;
    QColor fg;
    if (m_style == Style::prominent) {
        const Theme::FilledText pair = Theme::filled(m_tint.isValid() ? m_tint : Theme::accent());
        QColor fill = Theme::filledState(pair, isEnabled() && isDown(), isEnabled() && hover());
        if (!isEnabled()) fill = Theme::withOpacity(fill, 0.35);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
        fg = isEnabled() ? pair.ink : Theme::withOpacity(pair.ink, 0.7);
    } else if (m_style == Style::bordered) {
        // A tinted bordered button: a wash of its tint with the tint as ink.
        QColor fill = m_tint.isValid() ? Theme::withOpacity(m_tint, Theme::isDark() ? 0.22 : 0.14) : Theme::surface2();
        if (isEnabled() && isDown())
            fill = fill.darker(112);
        else if (isEnabled() && hover())
            fill = Theme::isDark() ? fill.lighter(125) : fill.darker(105);
        p.setPen(QPen(Theme::withOpacity(Theme::border(), 0.45), 0.8));
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
        // The tint's ink, drawn toward the text colour until it reads on the
        // wash over the darkest (light) or lightest (dark) surface under it.
        fg = m_tint.isValid() ? Theme::tintedText(m_tint, Theme::over(fill, Theme::surface2())) : ViewPaint::primary();
        if (!isEnabled()) fg = Theme::withOpacity(ViewPaint::secondary(), 0.6);
    } else {
        fg = m_tint.isValid() ? Theme::tintedText(m_tint) : ViewPaint::secondary();
        if (hover() && isEnabled()) fg = ViewPaint::primary();
        if (!isEnabled()) fg = Theme::withOpacity(fg, 0.4);
    }
    const double sym = m_size == Size::large ? 15 : m_size == Size::small ? 12 : 10;
    const QFont f = buttonFont();
    const QString label = shown();
    const double textW = label.isEmpty() ? 0 : QFontMetricsF(f).horizontalAdvance(label);
    const double content = (m_symbol.isEmpty() ? 0 : sym) + textW + (!m_symbol.isEmpty() && textW > 0 ? 5 : 0);
    double x = std::max(pad(), (width() - content) / 2.0);
    if (!m_symbol.isEmpty()) {
        ViewPaint::symbol(p, QRectF(x, (QWidget::height() - sym) / 2.0, sym, sym), m_symbol, fg);
        x += sym + 5;
    }
    if (textW > 0) {
        p.setFont(f);
        p.setPen(fg);
        p.drawText(QRectF(x, 0, width() - x, QWidget::height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    }
}
