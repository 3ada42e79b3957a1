#include "app/StatusImages.h"

#include "platform/Desktop.h"
#include "ui/ViewPaint.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace BarImage {

QSizeF logoSize() { return {20, 18}; }
QSizeF symbolSize() { return {18, 18}; }
QColor ink(bool darkPanel) { return darkPanel ? QColor(0xF4, 0xF5, 0xFA) : QColor(0x1C, 0x1D, 0x26); }
QColor rim(bool darkPanel) { return darkPanel ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 150); }
QColor ink() { return ink(Desktop::shared().panelIsDark()); }
QColor rim() { return rim(Desktop::shared().panelIsDark()); }
QList<int> traySizes() { return {16, 22, 24, 32, 48}; }

namespace {

// The largest rectangle of the content's proportions that fits rect, centred.
QRectF fitted(const QRectF& rect, const QSizeF& natural) {
    const double s = std::min(rect.width() / natural.width(), rect.height() / natural.height());
    const QSizeF size(natural.width() * s, natural.height() * s);
    return {rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2, size.width(), size.height()};
}

class BarIconEngine : public QIconEngine {
public:
    // An empty symbol name draws the logo.
    explicit BarIconEngine(QString symbol) : m_symbol(std::move(symbol)) {}

    void paint(QPainter* p, const QRect& rect, QIcon::Mode, QIcon::State) override { draw(*p, rect); }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        const QSize px(std::max(1, int(std::lround(size.width() * scale))),
                       std::max(1, int(std::lround(size.height() * scale))));
        QImage image(px, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            draw(p, QRectF(QPointF(0, 0), QSizeF(px)));
        }
        QPixmap pm = QPixmap::fromImage(image);
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QRectF r = fitted(QRectF(QPointF(0, 0), QSizeF(size)), natural());
        return {int(std::floor(r.width() + 0.5)), int(std::floor(r.height() + 0.5))};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        // Callers that take a list of renderings get the usual panel sizes.
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QIconEngine* clone() const override { return new BarIconEngine(m_symbol); }
    QString key() const override { return QStringLiteral("vorla-bar"); }
    bool isNull() override { return false; }

private:
    QSizeF natural() const { return m_symbol.isEmpty() ? logoSize() : symbolSize(); }
    void draw(QPainter& p, const QRectF& rect) const {
        if (m_symbol.isEmpty())
            paintLogo(p, rect, ink(), rim());
        else
            paintSymbol(p, rect, m_symbol, ink(), rim());
    }
    QString m_symbol;
};

QPainterPath logoGauge(const QPointF& c, double r) {
    QPainterPath gauge;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // From lower left, over the top, to lower right: a 90° gap at the bottom.
    gauge.arcMoveTo(box, 225);
    gauge.arcTo(box, 225, -270);
    return gauge;
}

QPainterPath polyline(const QPointF& c, std::initializer_list<QPointF> offsets) {
    QPainterPath line;
    bool first = true;
    for (const QPointF& o : offsets) {
        if (first)
            line.moveTo(c + o);
        else
            line.lineTo(c + o);
        first = false;
    }
    return line;
}

// The pulse, offsets with y growing downwards: three peaks, and at small
// sizes two taller ones, which stay apart at 16 px.
QPainterPath logoPulse(const QPointF& c) {
    return polyline(c, {{-5.2, 0}, {-2.6, 0}, {-1.4, -3.2}, {0, 3.4}, {1.5, -3.9}, {2.6, 0}, {5.2, 0}});
}
QPainterPath smallLogoPulse(const QPointF& c) {
    return polyline(c, {{-4.9, 0.6}, {-2.4, 0.6}, {-0.7, -3.2}, {1.3, 3.6}, {2.6, 0.6}, {4.9, 0.6}});
}

// The pixel size a rectangle is drawn at, whatever the painter's scale.
double pixelSide(const QPainter& p, const QRectF& rect) {
    const QTransform t = p.deviceTransform();
    const double scale = std::hypot(t.m11(), t.m12());
    return std::min(rect.width(), rect.height()) * (scale > 0 ? scale : 1.0);
}

// ---- Small drawings: filled shapes on a 16-unit grid (y down), two-unit strokes.

QPainterPath rectPath(double x, double y, double w, double h) {
    QPainterPath path;
    path.addRect(x, y, w, h);
    return path;
}

// A rectangle's outline as a filled band `width` wide, centred on its edges.
QPainterPath frame(double x, double y, double w, double h, double width = 2) {
    QPainterPath path;
    path.addRect(x - width / 2, y - width / 2, w + width, h + width);
    path.addRect(x + width / 2, y + width / 2, w - width, h - width);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

QPainterPath stroke(const QPainterPath& line, double width, Qt::PenCapStyle cap = Qt::FlatCap,
                    Qt::PenJoinStyle join = Qt::MiterJoin) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    return stroker.createStroke(line);
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

QPainterPath ellipse(double cx, double cy, double r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// Every piece filled as one shape (overlaps merge, nothing cancels out).
QPainterPath merged(std::initializer_list<QPainterPath> pieces) {
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    for (const QPainterPath& piece : pieces) out = out.united(piece);
    return out.simplified();
}

QPainterPath buildSmall(const QString& icon) {
    if (icon == QLatin1String("cpu.fill")) {
        // A chip: a hollow package with a die in the middle and two pins a side.
        return merged({frame(4, 4, 8, 8), rectPath(7, 7, 2, 2), rectPath(5, 1, 2, 2), rectPath(9, 1, 2, 2),
                       rectPath(5, 13, 2, 2), rectPath(9, 13, 2, 2), rectPath(1, 5, 2, 2), rectPath(1, 9, 2, 2),
                       rectPath(13, 5, 2, 2), rectPath(13, 9, 2, 2)});
    }
    if (icon == QLatin1String("display")) {
        // A monitor on a stand.
        return merged({frame(2, 3, 12, 8), rectPath(7, 12, 2, 2), rectPath(4, 14, 8, 2)});
    }
    if (icon == QLatin1String("memorychip.fill") || icon == QLatin1String("memorychip")) {
        // A memory module: two chips on a board, three contacts below.
        return merged({frame(2, 4, 12, 7), rectPath(5, 6, 2, 3), rectPath(9, 6, 2, 3), rectPath(3, 12, 2, 3),
                       rectPath(7, 12, 2, 3), rectPath(11, 12, 2, 3)});
    }
    if (icon == QLatin1String("internaldrive.fill")) {
        // A drive: a box with a slot and a light.
        return merged({frame(2, 4, 12, 8), rectPath(4, 7, 4, 2), ellipse(10.5, 8, 1.5)});
    }
    if (icon == QLatin1String("thermometer.medium")) {
        // A thermometer: stem and bulb, with a scale beside it.
        QPainterPath stem;
        stem.addRoundedRect(QRectF(5.5, 1, 4, 10), 2, 2);
        return merged({stem, ellipse(7.5, 12, 3.5), rectPath(11, 2.5, 3, 1.5), rectPath(11, 6, 3, 1.5)});
    }
    if (icon == QLatin1String("arrow.up.arrow.down.circle.fill")) {
        // Traffic: an arrow up beside an arrow down (the circle would close the gaps).
        return merged({polygon({{5, 1}, {1, 6}, {9, 6}}), rectPath(4, 6, 2, 9), polygon({{11, 15}, {7, 10}, {15, 10}}),
                       rectPath(10, 1, 2, 9)});
    }
    if (icon == QLatin1String("battery.75percent")) {
        // A battery three quarters full.
        return merged({frame(5, 4, 6, 10), rectPath(6, 1, 4, 2), rectPath(7, 7, 2, 5)});
    }
    if (icon == QLatin1String("battery.100.bolt")) {
        // A full battery with a bolt cut out of it.
        const QPainterPath body = merged({rectPath(4, 3, 8, 12), rectPath(6, 1, 4, 2)});
        const QPainterPath bolt = polygon({{9, 4.5}, {5.5, 9.5}, {7.75, 9.5}, {7, 13.5}, {10.5, 8.5}, {8.25, 8.5}});
        return body.subtracted(bolt);
    }
    if (icon == QLatin1String("cup.and.saucer.fill")) {
        // A cup with a handle on a saucer.
        QPainterPath cup;
        cup.addRoundedRect(QRectF(2, 4, 9, 7.5), 3, 3);
        QPainterPath handle;
        handle.addEllipse(QPointF(11.5, 7), 2, 2);
        return merged({cup, rectPath(2, 4, 9, 3), stroke(handle, 1.75), rectPath(1, 13, 13, 2)});
    }
    if (icon == QLatin1String("moon.zzz.fill")) {
        // A crescent moon.
        return ellipse(8, 8.5, 6.5).subtracted(ellipse(11.5, 5, 5.5));
    }
    if (icon == QLatin1String("hammer.fill")) {
        // A hammer, leaning: a head with a claw on a handle, turned a quarter
        // of the way round so it does not read as a letter T.
        QPainterPath upright =
            merged({polygon({{2.5, 2.5}, {10.5, 2.5}, {13.5, 1}, {13.5, 7}, {10.5, 6.5}, {2.5, 6.5}}),
                    rectPath(5, 6.5, 3, 9)});
        QTransform turn;
        turn.translate(8, 8);
        turn.rotate(40);
        turn.translate(-8, -8.5);
        const QPainterPath leaning = turn.map(upright);
        return leaning.translated(QPointF(8, 8) - leaning.boundingRect().center());
    }
    if (icon == QLatin1String("dot.radiowaves.left.and.right")) {
        // The Bluetooth rune, its upright on the pixel grid.
        QPainterPath rune;
        rune.moveTo(3.5, 4.5);
        rune.lineTo(12, 11);
        rune.lineTo(8, 14.5);
        rune.lineTo(8, 1.5);
        rune.lineTo(12, 5);
        rune.lineTo(3.5, 11.5);
        return stroke(rune, 2, Qt::FlatCap, Qt::MiterJoin).simplified();
    }
    return {};
}

// The shape with its holes filled: the outer contours only (a contour inside
// an odd number of others is a hole's edge or an island within a hole).
QPainterPath silhouetteOf(const QPainterPath& shape) {
    const QList<QPolygonF> contours = shape.toSubpathPolygons();
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    for (qsizetype i = 0; i < contours.size(); ++i) {
        if (contours[i].isEmpty()) continue;
        bool inside = false;
        for (qsizetype j = 0; j < contours.size() && !inside; ++j)
            inside = j != i && contours[j].containsPoint(contours[i].first(), Qt::OddEvenFill);
        if (!inside) out.addPolygon(contours[i]);
    }
    return out;
}

// A small drawing: the shape to fill with ink, the silhouette the rim goes
// round, and the box the shape is drawn in.
struct SmallDrawing {
    QPainterPath shape;
    QPainterPath silhouette;
    QSizeF box;
};

SmallDrawing makeSmall(const QPainterPath& shape, const QSizeF& box) { return {shape, silhouetteOf(shape), box}; }

// The logo in its 20 x 18 box: a heavier arc and a pulse of two peaks, which stay apart at 16 px.
SmallDrawing buildSmallLogo() {
    const QPointF c(10, 9);
    const QPainterPath shape = stroke(logoGauge(c, 7.6), 2.4, Qt::RoundCap, Qt::RoundJoin)
                                   .united(stroke(smallLogoPulse(c), 2.1, Qt::RoundCap, Qt::RoundJoin));
    return makeSmall(shape, logoSize());
}

// Built once per symbol (an empty name is the logo); the tray redraws them often.
const SmallDrawing& smallDrawing(const QString& icon) {
    static auto* cache = new QHash<QString, SmallDrawing>();
    auto it = cache->constFind(icon);
    if (it == cache->constEnd())
        it = cache->insert(icon, icon.isEmpty() ? buildSmallLogo() : makeSmall(buildSmall(icon), QSizeF(16, 16)));
    return *it;
}

// Ink on a rim of about a pixel round the outside; holes stay clear, so the
// panel shows through them at 16 px.
void paintSmall(QPainter& p, const QRectF& rect, const SmallDrawing& drawing, const QColor& ink, const QColor& rim) {
    const QRectF box = fitted(rect, drawing.box);
    const double s = box.width() / drawing.box.width();
    const double unitsPerPixel = 1.0 / std::max(s * pixelSide(p, QRectF(0, 0, 1, 1)), 0.01);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(s, s);
    if (rim.alpha() > 0)
        p.strokePath(drawing.silhouette, QPen(rim, 2.0 * unitsPerPixel, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(drawing.shape, ink);
    p.restore();
}

}  // namespace

bool hasSmallDrawing(const QString& icon) { return !icon.isEmpty() && !smallDrawing(icon).shape.isEmpty(); }

void paintLogo(QPainter& p, const QRectF& rect, const QColor& ink, const QColor& rim) {
    if (pixelSide(p, rect) <= smallMaxPx) {
        paintSmall(p, rect, smallDrawing(QString()), ink, rim);
        return;
    }
    const QRectF box = fitted(rect, logoSize());
    const double s = box.width() / logoSize().width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(s, s);
    const QPointF c(10, 9);
    const QPainterPath gauge = logoGauge(c, 7.4);
    const QPainterPath pulse = logoPulse(c);
    const double gaugeWidth = 1.8;
    const double pulseWidth = 1.7;
    const double rimWidth = 1.6 / std::max(s, 0.5);  // about a pixel and a half at any size
    p.setBrush(Qt::NoBrush);
    if (rim.alpha() > 0) {
        p.setPen(QPen(rim, gaugeWidth + rimWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(gauge);
        p.setPen(QPen(rim, pulseWidth + rimWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(pulse);
    }
    p.setPen(QPen(ink, gaugeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(gauge);
    p.setPen(QPen(ink, pulseWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(pulse);
    p.restore();
}

void paintSymbol(QPainter& p, const QRectF& rect, const QString& icon, const QColor& ink, const QColor& rim) {
    const double px = pixelSide(p, rect);
    if (px <= smallMaxPx && hasSmallDrawing(icon)) {
        paintSmall(p, rect, smallDrawing(icon), ink, rim);
        return;
    }
    const QRectF box = fitted(rect, symbolSize());
    // Tray slots are small: the glyph takes most of the square, so it stays
    // legible at 24 pixels and up.
    const double side = box.width() * 0.86;
    const QRectF glyph(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (rim.alpha() > 0) {
        const double o = std::max(0.75, side / 22.0);
        static constexpr double dirs[][2] = {{1, 0},     {-1, 0},     {0, 1},      {0, -1},
                                             {0.7, 0.7}, {-0.7, 0.7}, {0.7, -0.7}, {-0.7, -0.7}};
        QColor faint = rim;
        faint.setAlphaF(rim.alphaF() * 0.45);
        for (const auto& d : dirs) ViewPaint::symbol(p, glyph.translated(d[0] * o, d[1] * o), icon, faint);
    }
    ViewPaint::symbol(p, glyph, icon, ink);
    p.restore();
}

QIcon make(const QString& icon) {
    return QIcon(new BarIconEngine(icon.isEmpty() ? QStringLiteral("questionmark") : icon));
}

const QIcon& logo() {
    static const QIcon* image = new QIcon(new BarIconEngine(QString()));
    return *image;
}

QImage render(const QIcon& icon, int px) {
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    icon.paint(&p, QRect(0, 0, px, px));
    return image;
}

}  // namespace BarImage
