#pragma once
// A text (and optional symbol) on a capsule, sized to its content. The text
// is shown as given.

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QString>
#include <QWidget>

class Chip : public QWidget {
    Q_OBJECT
public:
    Chip(const QString& shown, const QString& symbol, const QFont& font, QMarginsF insets, QWidget* parent = nullptr);
    void set(const QString& shown, const QColor& ink, const QColor& fill);
    void setSymbol(const QString& symbol);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text, m_symbol;
    QFont m_font;
    QMarginsF m_insets;
    QColor m_ink, m_fill;  // invalid: primary text on surface2
};
