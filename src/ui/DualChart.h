#pragma once
// Two rate histories in one chart, such as download and upload, with a legend
// at the top right. The second series is drawn dashed. No hover readout.

#include "metrics/Types.h"
#include "ui/Looks.h"

#include <QColor>
#include <QString>
#include <QVector>
#include <QWidget>

class DualChart : public QWidget {
    Q_OBJECT
public:
    struct Values {
        QVector<Point> a;  // oldest first
        QVector<Point> b;
        QString nameA;
        QString nameB;  // drawn dashed
        double height = 120;
    };

    explicit DualChart(QWidget* parent = nullptr);
    DualChart(const QVector<Point>& a, const QVector<Point>& b, const QString& nameA, const QString& nameB,
              double height, QWidget* parent = nullptr);

    void setSeries(const QVector<Point>& a, const QVector<Point>& b);
    void setNames(const QString& nameA, const QString& nameB);
    void setChartHeight(double height);
    void setValues(const Values& values);
    const Values& values() const { return m_values; }

    // The colour of each series in a look (cyan and pink, or the data and muted tokens).
    static QColor colorA(Look look);
    static QColor colorB(Look look);
    // Whether a row of the named series is dashed: every row whose name equals nameB.
    static bool dashed(const Values& values, const QString& rowName) { return rowName == values.nameB; }
    // The value axis top: a round value at or above the greatest sample of both series.
    static double top(const Values& values);

    static void paint(QPainter& p, const QRectF& rect, const Values& values, Look look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Values m_values;
};
