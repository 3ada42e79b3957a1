#include "ui/Localized.h"

#include "ui/Lang.h"
#include "ui/Symbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <algorithm>

QString L(const QString& english) { return Lang::shared().isMalay() ? Lang::translate(english) : english; }

QString LState(const QString& english) { return Lang::shared().isMalay() ? Lang::translateState(english) : english; }

QString escapeMnemonic(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&&"));
    return out;
}

QLabel* lText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(L(text));
    return label;
}

QLabel* lLabel(const QString& text, QWidget* parent) { return lText(text, parent); }

// --- SymbolLabel ---

SymbolLabel::SymbolLabel(const QString& text, const QString& symbol, QWidget* parent)
    : QWidget(parent), m_text(text), m_symbol(symbol) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void SymbolLabel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(text);
    if (m_fit.changed(this)) updateGeometry();
    update();
}

void SymbolLabel::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    update();
}

void SymbolLabel::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

void SymbolLabel::setSymbolColor(const QColor& color) {
    if (color == m_symbolColor) return;
    m_symbolColor = color;
    update();
}

void SymbolLabel::setSpacing(int spacing) {
    m_spacing = std::max(0, spacing);
    updateGeometry();
    update();
}

// The symbol is as tall as a capital letter plus a little: it reads as part of the line.
int SymbolLabel::symbolSide() const {
    if (m_symbol.isEmpty()) return 0;
    return std::max(8, qRound(fontMetrics().height() * 1.05));
}

QSize SymbolLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int side = symbolSide();
    const int gap = side > 0 && !m_text.isEmpty() ? m_spacing : 0;
    return m_fit.note({side + gap + fm.horizontalAdvance(m_text), std::max(side, fm.height())});
}

QSize SymbolLabel::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {symbolSide(), hint.height()};
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor text = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    const QColor sym = m_symbolColor.isValid() ? m_symbolColor : text;
    const int side = symbolSide();
    qreal x = 0;
    if (side > 0) {
        drawSymbol(p, QRectF(0, (height() - side) / 2.0, side, side), m_symbol, sym);
        x = side + (m_text.isEmpty() ? 0 : m_spacing);
    }
    if (m_text.isEmpty()) return;
    const QRectF area(x, 0, std::max<qreal>(0, width() - x), height());
    p.setPen(text);
    p.setFont(font());
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, int(area.width()));
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

SymbolLabel* lLabel(const QString& title, const QString& symbol, QWidget* parent) {
    return new SymbolLabel(L(title), symbol, parent);
}

// --- buttons, switches, pickers ---

QPushButton* lButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(escapeMnemonic(L(title)), parent);
    button->setAccessibleName(L(title));
    return button;
}

QPushButton* lButton(const QString& title, const QString& symbol, QWidget* parent) {
    auto* button = lButton(title, parent);
    const int side = std::max(12, button->fontMetrics().height());
    button->setIcon(symbolIcon(symbol, button->palette().color(QPalette::ButtonText), side));
    button->setIconSize(QSize(side, side));
    return button;
}

void setButtonRole(QAbstractButton* button, ButtonRole role) {
    if (!button) return;
    switch (role) {
    case ButtonRole::none: button->setProperty("role", QVariant()); break;
    case ButtonRole::destructive: button->setProperty("role", QStringLiteral("destructive")); break;
    case ButtonRole::cancel: button->setProperty("role", QStringLiteral("cancel")); break;
    }
}

QCheckBox* lSwitch(const QString& title, QWidget* parent) {
    auto* box = new QCheckBox(escapeMnemonic(L(title)), parent);
    box->setAccessibleName(L(title));
    return box;
}

QComboBox* lPicker(const QString& title, QWidget* parent) {
    auto* picker = new QComboBox(parent);
    const QString shown = L(title);
    picker->setAccessibleName(shown);
    picker->setProperty("title", shown);
    return picker;
}

void lAddItem(QComboBox* picker, const QString& text, const QVariant& value) {
    if (picker) picker->addItem(L(text), value);
}

bool selectValue(QComboBox* picker, const QVariant& value) {
    if (!picker) return false;
    const int index = picker->findData(value);
    if (index < 0) return false;
    picker->setCurrentIndex(index);
    return true;
}

void help(QWidget* widget, const QString& text) {
    if (!widget) return;
    const QString shown = L(text);
    // Qt would render a tooltip that looks like markup as rich text; escape it
    // so the text appears exactly as written.
    widget->setToolTip(Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal) : shown);
}
