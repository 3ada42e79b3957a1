#pragma once
// The images of the tray items. The overview item shows a drawn logo (a gauge
// arc with a pulse through it), each page item its page's symbol. Trays ask
// for whatever square they have room for, so the images are icon engines that
// draw at the requested size: the content keeps its proportions, scaled to fit
// the square and centred.
//
// Trays do not recolour icons to suit the panel (they show the pixels they
// are given), so the glyph is drawn in the ink that suits the panel: light on
// a dark panel, dark on a light one (Desktop::panelIsDark: GNOME Shell's top
// bar is dark, elsewhere the desktop's colour scheme decides; never the
// application's appearance), with a thin rim of the opposite colour that keeps
// it readable on a panel of the other kind. The colours are read each time the image is drawn.
//
// At tray sizes up to smallMaxPx the page symbols and the logo are drawn from
// simpler shapes with stronger strokes, aligned to a 16-pixel grid, so each
// stays recognisable at 16 px; larger sizes use the symbol font's glyphs.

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

// Renderings at this many pixels or fewer use the small drawings.
inline constexpr int smallMaxPx = 22;
// Whether a symbol has a small drawing of its own (the tray's symbols do).
bool hasSmallDrawing(const QString& icon);

// The ink and rim for a panel that is dark or light, and for the panel in use now.
QColor ink(bool darkPanel);
QColor rim(bool darkPanel);
QColor ink();
QColor rim();

// One rendering at a square pixel size (tests, the benchmark, the D-Bus tray).
QImage render(const QIcon& icon, int px);
// The sizes hosts of the D-Bus tray pick from.
QList<int> traySizes();

}  // namespace BarImage
