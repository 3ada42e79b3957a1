#pragma once
// The images of the tray items. The overview item shows a drawn logo (a gauge
// arc with a pulse through it), each page item its page's symbol. Trays ask
// for whatever square they have room for, so the images are icon engines that
// draw at the requested size: the content keeps its proportions, scaled to fit
// the square and centred.
//
// Trays do not recolour icons to suit the panel, so the glyph is drawn in the
// ink of the appearance in force (dark on light, light on dark) with a thin rim
// of the opposite colour, which keeps it readable on a panel of the other kind.
// The colours are read each time the image is drawn.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSizeF>
#include <QString>

class QPainter;
class QRectF;

namespace BarImage {

// A page item's image: the named system symbol.
QIcon make(const QString& icon);
// The overview item's image, made once and shared for the life of the process.
const QIcon& logo();

// The content's own proportions, in points: 20 x 18 for the logo, an 18-point
// square for a symbol (the symbol with a point of margin on either side).
QSizeF logoSize();
QSizeF symbolSize();

// Draw the content into rect (scaled to fit, centred).
void paintLogo(QPainter& p, const QRectF& rect, const QColor& ink, const QColor& rim);
void paintSymbol(QPainter& p, const QRectF& rect, const QString& icon, const QColor& ink, const QColor& rim);

QColor ink();
QColor rim();

// One rendering at a square pixel size (tests and the benchmark).
QImage render(const QIcon& icon, int px);

} // namespace BarImage
