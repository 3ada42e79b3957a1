#pragma once
// One metric history as a filled area under a smooth line, a short value axis
// on the left and no time axis. Pointing at it shows the nearest sample: a
// dashed rule, a dot on the line and a label with the value and the time.

#include "metrics/Types.h"
#include "ui/Looks.h"

#include <QColor>
#include <QList>
#include <QVector>
#include <QWidget>
#include <functional>
#include <optional>

class HistoryChart : public QWidget {
    Q_OBJECT
public:
    using Formatter = std::function<QString(double)>;

    struct Values {
        QVector<Point> points;  // oldest first
        QList<QColor> colors;
        bool percent = false;
        double height = 120;
        Formatter fmt;  // empty: the default rule of label()
        QString empty;  // said in the middle while there are no points ("n/a"); translated
    };

    explicit HistoryChart(QWidget* parent = nullptr);
    HistoryChart(const QVector<Point>& points, const QList<QColor>& colors, bool percent, double height,
                 Formatter fmt = {}, QWidget* parent = nullptr);

    void setPoints(const QVector<Point>& points);
    void setColors(const QList<QColor>& colors);
    void setPercent(bool percent);
    void setChartHeight(double height);
    void setFormatter(Formatter fmt);
    void setEmptyText(const QString& text);
    void setValues(const Values& values);
    const Values& values() const { return m_values; }

    // The time under the pointer; absent when nothing is selected.
    std::optional<double> selection() const { return m_sel; }
    void setSelection(std::optional<double> t);
    std::optional<Point> picked() const { return picked(m_values.points, m_sel); }

    // The value text for the axis and the readout: fmt when given, else a whole
    // percentage for percent charts, else a byte rate.
    static QString label(const Values& values, double v);
    // The sample nearest in time to sel; on a tie the earlier one.
    static std::optional<Point> picked(const QVector<Point>& points, std::optional<double> sel);
    // Top of the value axis: 1 for percent charts, else the larger of 10 and the greatest value.
    static double top(const QVector<Point>& points, bool percent);
    // Values that are not finite draw as 0; samples without a finite time cannot be placed and are dropped.
    // Whether two series hold the same samples.
    static bool samePoints(const QVector<Point>& a, const QVector<Point>& b);
    static QVector<Point> sanitized(const QVector<Point>& points);
    // The hover readout's time: hour, minute and second in the user's locale.
    static QString timeText(double t);

    // The drawing, shared with the benchmark. sel is the selected time, if any.
    static void paint(QPainter& p, const QRectF& rect, const Values& values, std::optional<double> sel, Look look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    Values m_values;
    std::optional<double> m_sel;
};
