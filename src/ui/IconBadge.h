#pragma once
// A page's symbol on a rounded square (radius 0.28 × size). Gradient look:
// the page gradient, a white symbol with a faint drop, a thin white rim and a
// glow of the page tint under the badge. Flat look: the secondary fill and
// the icon tint, nothing else.
//
// The widget keeps room around the square for the glow (outset() on every
// side); the square itself is size × size at (outset, outset).

#include "metrics/Page.h"
#include "ui/Looks.h"

#include <QPixmap>
#include <QWidget>

class IconBadge : public QWidget {
    Q_OBJECT
public:
    explicit IconBadge(Page page, qreal size, QWidget* parent = nullptr);

    Page page() const { return m_page; }
    qreal badgeSize() const { return m_size; }
    QSize sizeHint() const override;

    static qreal cornerRadius(qreal size) { return 0.28 * size; }
    static qreal symbolSize(qreal size) { return 0.5 * size; }
    // Room the tint glow needs around the square (radius 5, 2 down).
    static int outset() { return 8; }

    // The whole badge, glow included, with the square's top left at topLeft.
    static void paint(QPainter& p, const QPointF& topLeft, Page page, qreal size, Look look);
    // The badge as a device-pixel-ratio aware pixmap, (size + 2 outset) square;
    // cached per page, size, look, appearance and ratio.
    static QPixmap pixmap(Page page, qreal size, Look look, qreal dpr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Page m_page;
    qreal m_size;
};
