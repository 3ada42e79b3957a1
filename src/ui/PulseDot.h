#pragma once
// A status dot: a 7-point disc, in the gradient look on a 13-point halo of
// the same colour at 28 %. It does not animate.

#include "ui/Looks.h"

#include <QColor>
#include <QWidget>

class PulseDot : public QWidget {
    Q_OBJECT
public:
    explicit PulseDot(const QColor& color, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& c);
    QSize sizeHint() const override { return {13, 13}; }

    static constexpr qreal dotSize = 7;
    static constexpr qreal haloSize = 13;
    static constexpr qreal haloOpacity = 0.28;
    static void paint(QPainter& p, const QPointF& centre, const QColor& color, Look look);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
};
