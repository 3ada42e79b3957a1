#include "app/StatusImages.h"

#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace BarImage {

QSizeF logoSize() { return {20, 18}; }
QSizeF symbolSize() { return {18, 18}; }
// Panels usually follow the desktop's light or dark scheme, as the interface does.
QColor ink() { return Theme::isDark() ? QColor(0xF4, 0xF5, 0xFA) : QColor(0x1C, 0x1D, 0x26); }
QColor rim() { return Theme::isDark() ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 150); }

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
        const QSize px(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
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
        // Trays that take a list of renderings (the D-Bus tray) get the usual panel sizes.
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QIconEngine* clone() const override { return new BarIconEngine(m_symbol); }
    QString key() const override { return QStringLiteral("vorla-bar"); }
    bool isNull() override { return false; }

private:
    QSizeF natural() const { return m_symbol.isEmpty() ? logoSize() : symbolSize(); }
    void draw(QPainter& p, const QRectF& rect) const {
        if (m_symbol.isEmpty()) paintLogo(p, rect, ink(), rim());
        else paintSymbol(p, rect, m_symbol, ink(), rim());
    }
    QString m_symbol;
};

QPainterPath logoGauge(const QPointF& c) {
    QPainterPath gauge;
    const double r = 7.4;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // From lower left, over the top, to lower right: a 90° gap at the bottom.
    gauge.arcMoveTo(box, 225);
    gauge.arcTo(box, 225, -270);
    return gauge;
}

QPainterPath logoPulse(const QPointF& c) {
    // Offsets with y growing downwards.
    static constexpr double pts[][2] = {{-5.2, 0}, {-2.6, 0}, {-1.4, -3.2}, {0, 3.4}, {1.5, -3.9}, {2.6, 0}, {5.2, 0}};
    QPainterPath pulse(QPointF(c.x() + pts[0][0], c.y() + pts[0][1]));
    for (int i = 1; i < 7; ++i) pulse.lineTo(c.x() + pts[i][0], c.y() + pts[i][1]);
    return pulse;
}

}  // namespace

void paintLogo(QPainter& p, const QRectF& rect, const QColor& ink, const QColor& rim) {
    const QRectF box = fitted(rect, logoSize());
    const double s = box.width() / logoSize().width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(s, s);
    const QPointF c(10, 9);
    const QPainterPath gauge = logoGauge(c);
    const QPainterPath pulse = logoPulse(c);
    const double rimWidth = 1.6 / std::max(s, 0.5);   // about a pixel and a half at any size
    p.setBrush(Qt::NoBrush);
    if (rim.alpha() > 0) {
        p.setPen(QPen(rim, 1.8 + rimWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(gauge);
        p.setPen(QPen(rim, 1.7 + rimWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(pulse);
    }
    p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(gauge);
    p.setPen(QPen(ink, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(pulse);
    p.restore();
}

void paintSymbol(QPainter& p, const QRectF& rect, const QString& icon, const QColor& ink, const QColor& rim) {
    const QRectF box = fitted(rect, symbolSize());
    // Tray slots are small: the glyph takes most of the square rather than the
    // 12-in-18 of a menu bar, so it stays legible at 16 to 24 pixels.
    const double side = box.width() * 0.86;
    const QRectF glyph(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (rim.alpha() > 0) {
        const double o = std::max(0.75, side / 22.0);
        static constexpr double dirs[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0.7, 0.7}, {-0.7, 0.7}, {0.7, -0.7}, {-0.7, -0.7}};
        QColor faint = rim;
        faint.setAlphaF(rim.alphaF() * 0.45);
        for (const auto& d : dirs) ViewPaint::symbol(p, glyph.translated(d[0] * o, d[1] * o), icon, faint);
    }
    ViewPaint::symbol(p, glyph, icon, ink);
    p.restore();
}

QIcon make(const QString& icon) { return QIcon(new BarIconEngine(icon.isEmpty() ? QStringLiteral("questionmark") : icon)); }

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

} // namespace BarImage
