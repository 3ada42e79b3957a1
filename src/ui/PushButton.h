#pragma once
// A painted push button: filled with its tint (prominent), a surface with a
// thin border (bordered) or nothing but its content (borderless); a symbol,
// a title or both. The title is shown as given; an "&" in it stays an "&".

#include "ui/HoverButton.h"

#include <QColor>
#include <QFont>
#include <QString>

class PushButton : public HoverButton {
    Q_OBJECT
public:
    enum class Style { prominent, bordered, borderless };
    enum class Size { mini, small, large };
    PushButton(const QString& shown, const QString& symbol, Style style, Size size, QWidget* parent = nullptr);
    void setTint(const QColor& tint);  // invalid: the style's default
    void setSymbol(const QString& symbol);
    void setFullWidth(bool full);
    QString symbol() const { return m_symbol; }
    // The title as painted.
    QString shown() const;
    void setShown(const QString& shown);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double height() const;
    double pad() const;
    QFont buttonFont() const;
    QString m_symbol;
    Style m_style;
    Size m_size;
    QColor m_tint;
};
