#pragma once
// A bare miniature of one history, with no axes, for tiles and compact rows.
// It has no size of its own and fills whatever its container gives it.

#include "metrics/Types.h"
#include "ui/Looks.h"

#include <QColor>
#include <QList>
#include <QVector>
#include <QWidget>

class Sparkline : public QWidget {
    Q_OBJECT
public:
    struct Values {
        QVector<Point> points;  // oldest first
        QList<QColor> colors;   // only the first is used
        bool percent = false;
    };

    explicit Sparkline(QWidget* parent = nullptr);
    Sparkline(const QVector<Point>& points, const QList<QColor>& colors, bool percent, QWidget* parent = nullptr);

    void setPoints(const QVector<Point>& points);
    void setColors(const QList<QColor>& colors);
    void setPercent(bool percent);
    void setValues(const Values& values);
    const Values& values() const { return m_values; }

    static void paint(QPainter& p, const QRectF& rect, const Values& values, Look look);

    QSize sizeHint() const override { return {120, 32}; }
    QSize minimumSizeHint() const override { return {16, 8}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Values m_values;
};
