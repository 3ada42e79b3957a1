#pragma once
// A ring chart of labelled parts, with a large centre text and an optional
// second line under it. Used beside the legends of the RAM and Disk views.
//
// Each part is a sector whose angle is its value's share; a value below
// 0.0001 counts as 0.0001, so an empty part still shows as a hairline and a
// chart whose values are all 0 shows equal sectors. Sectors are 1.5 points
// apart with corners rounded to 5 points; the hole is 0.72 of the radius.
// Value changes move the sectors over 0.8 s (at once in saver mode).

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QVector>
#include <QWidget>

class Motion;

class Donut : public QWidget {
    Q_OBJECT
public:
    struct Part {
        QString label;  // identifies the sector; labels must be distinct
        double value = 0;
        QColor color;
    };
    struct Values {
        QVector<Part> parts;
        QString center;
        QString sub;  // empty: no second line
        double size = 100;
    };

    explicit Donut(QWidget* parent = nullptr);
    Donut(const QVector<Part>& parts, const QString& center, const QString& sub, double size,
          QWidget* parent = nullptr);

    void setParts(const QVector<Part>& parts);
    void setCenter(const QString& center);
    void setSub(const QString& sub);
    void setSize(double size);
    void setValues(const Values& values);
    const Values& values() const { return m_values; }

    static constexpr double minValue = 0.0001;
    static constexpr double innerRatio = 0.72;
    static constexpr double angularInset = 1.5;
    static constexpr double cornerRadius = 5;
    static constexpr int animationMs = 800;

    // The plotted values: each part's value, raised to minValue when smaller
    // (and for values that are not finite).
    static QVector<double> plotted(const QVector<Part>& parts);
    // Each sector's span in degrees, in part order, summing to 360.
    static QVector<double> spans(const QVector<double>& plotted);
    static double centerFontSize(double size) { return size * 0.2; }

    // Draws the chart into a size × size square at rect's centre; `drawn` are
    // the plotted values on screen now (they differ from the parts' while moving).
    static void paint(QPainter& p, const QRectF& rect, const Values& values, const QVector<double>& drawn);
    // A sector of the ring between the radii, from `start` over `span`
    // degrees (Qt's angles: counter-clockwise from three o'clock; a negative
    // span runs clockwise), its corners rounded to r.
    // An annular sector: angles in degrees, counter-clockwise from three o'clock (Qt's convention).
    static QPainterPath sector(const QPointF& c, double inner, double outer, double start, double span);
    static QPainterPath roundedSector(const QPointF& c, double inner, double outer, double start, double span,
                                      double r);
    // How far, along the outer edge, the boundary that moves most travels
    // from one set of plotted values to another, for a chart `size` across.
    static double travel(const QVector<double>& from, const QVector<double>& to, double size);
    const QVector<double>& drawn() const { return m_drawn; }
    // The value animation (tests drive its clock).
    Motion* motion() const { return m_motion; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retarget(const QVector<double>& from);
    Values m_values;
    QVector<double> m_from, m_to, m_drawn;
    Motion* m_motion = nullptr;
};
