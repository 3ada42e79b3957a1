#pragma once
// Small drawing helpers shared by the value views (rings, bars, charts). The
// views redraw on every sampling pass, so everything here is allocation-light.

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cmath>
#include <functional>

class QPainter;
class QPixmap;
class QRegion;
class QWidget;
class QPen;
class QPaintDevice;

namespace ViewPaint {

// A value that is not finite counts as 0: a broken reading must never turn
// into a NaN geometry or an undefined integer conversion.
inline double finite(double v) { return std::isfinite(v) ? v : 0.0; }
// finite(), then held to 0…1.
double clamp01(double v);

// Text sizes of the interface, in logical pixels (the platform's points).
enum class TextStyle { caption2, caption, footnote, callout, body, headline };
double textSize(TextStyle style);
// The interface font at a pixel size (fractional sizes kept) and weight.
QFont font(double px, QFont::Weight weight = QFont::Normal);
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
// The font for figures that change in place (values, percentages).
QFont monoDigits(QFont f);

// Text colours: primary follows the appearance drawn now (the palette the
// application applies), secondary is the muted token.
QColor primary();
QColor secondary();

// The visible text in the interface language.
QString tr(const QString& english);

// The first colour of a list, or a neutral grey for an empty list so a
// caller's mistake shows as grey rather than as undefined behaviour.
QColor first(const QList<QColor>& colors);

// A smooth curve through the points (cardinal spline, tension 0.5), the same
// interpolation for every chart so lines and areas agree, cut into a polyline:
// each span between two samples becomes `pieces` straight pieces.
QPolygonF smoothPolyline(const QVector<QPointF>& pts, int pieces);
// How many pieces per span keep a curve smooth when samples lie `spacing`
// device pixels apart: about one piece per 6 pixels. A full 120-sample history
// in a card needs none; the bend between neighbours is below a pixel there.
int piecesFor(double spacing);
// The area under a polyline down to a baseline.
QPolygonF areaUnder(const QPolygonF& line, double baselineY);

// Strokes a polyline as separate straight segments (round ends become square),
// which Qt rasterises on its fast path for thick lines; a joined path with
// round joins costs many times more. Square ends overlap at the joints, which is invisible
// with the opaque colours the charts use. dash, when given, is {on, off} in
// logical pixels, measured along the whole line.
void strokeSegments(QPainter& p, const QPolygonF& line, const QPen& pen, const QVector<double>& dash = {});

// The same for a line whose colour runs through `colors` from the left edge
// of `span` to its right edge, as a horizontal gradient would. Qt blends
// gradients on thin lines slowly, so the line is drawn in narrow bands of one
// colour each, too close in colour for the eye to see the steps.
void strokeColorRun(QPainter& p, const QPolygonF& line, double width, const QList<QColor>& colors, const QRectF& span);

// The colour at a fraction t (0…1) of a run of evenly spaced colours.
QColor runColor(const QList<QColor>& run, double t);

// The size hint a widget last handed out (its layout caches it). A new value
// that leaves the hint as it was needs a repaint only: asking the layout
// again would place the whole page anew for nothing. The widget's sizeHint()
// returns through note(); its minimum size hint must follow from the same
// values' height alone.
class FitMemo {
public:
    QSize note(QSize hint) const {
        m_given = hint;
        return hint;
    }
    // Whether w's size hint now differs from the one it handed out last.
    bool changed(const QWidget* w) const;

private:
    mutable QSize m_given;
};

// Copies the parts of `cache` (drawn at the widget's size and density) that
// lie under `region` into place, one rectangle at a time: Qt copies an image
// through a clip of one rectangle directly, but through a clip of several it
// goes scanline by scanline and hands the lines to worker threads.
void drawCached(QPainter& p, const QRegion& region, const QPixmap& cache);

// Round axis values from 0 up to top, about `desired` of them (a 1/2/2.5/5
// step), the first at 0. Empty for a top that is not a positive finite number.
QVector<double> niceTicks(double top, int desired);
// The smallest tick multiple at or above top, for charts that choose their own domain.
double niceCeil(double top, int desired);

// A value axis on the leading side of a chart: grid lines across the plot
// (0.5 wide, dashed 2 on 3 off, the line token) and labels (caption 2, muted).
struct Axis {
    QRectF plot;     // where the marks go
    double top = 1;  // value at the plot's top edge (0 at the bottom)
    QVector<double> ticks;
    QStringList labels;    // one per tick
    double labelLeft = 0;  // left edge of the label column
    double y(double v) const { return plot.bottom() - (top > 0 ? v / top : 0) * plot.height(); }
};
// Lays the axis out in rect: labels on the left, the plot to their right, half
// a label's height kept free above and below so the end labels are not cut.
Axis valueAxis(const QRectF& rect, double top, const std::function<QString(double)>& label, const QPaintDevice* device);
void drawAxis(QPainter& p, const Axis& axis);
QFont axisFont();

// Horizontal position of time t in a plot spanning t0…t1 (the middle for a single instant).
inline double timeX(const QRectF& plot, double t, double t0, double t1) {
    return t1 > t0 ? plot.left() + (t - t0) / (t1 - t0) * plot.width() : plot.center().x();
}

// A brush of one colour. Qt's raster engine fills translucent solid colours
// through a path several times slower than a vertical gradient (which it
// blends a scanline at a time), so a translucent colour comes back as a
// vertical gradient whose stops are all that colour; it looks the same.
QBrush flatBrush(const QColor& color);

// A soft glow under a stroke: the path stroked several times, wider and fainter
// each time, which reads like a blurred shadow at a fraction of a blur's cost.
void glow(QPainter& p, const QPainterPath& path, const QPen& pen, const QColor& color, double radius);
// The same glow under an arc of a circle (centre c, radius r) stroked
// `lineWidth` wide with round ends, from twelve o'clock clockwise over
// `sweep` of the circle (a fraction). Each layer is one filled outline
// rather than a stroke, which Qt draws many times faster.
void glowArc(QPainter& p, const QPointF& c, double r, double lineWidth, double sweep, const QColor& color,
             double radius);
// The same glow around a capsule (a rounded rectangle whose corners are half
// its height), each layer filled as the band a stroke would cover.
void glowCapsule(QPainter& p, const QRectF& rect, const QColor& color, double radius);
// The outline of such a stroke: the band between r - width/2 and r + width/2
// with a half disc at each end, `perCircle` points to a whole turn.
QPolygonF arcBand(const QPointF& c, double r, double width, double sweep, int perCircle);

// Draws a named symbol centred in a rect. Empty symbols draw nothing.
void symbol(QPainter& p, const QRectF& rect, const QString& name, const QColor& color);

}  // namespace ViewPaint
