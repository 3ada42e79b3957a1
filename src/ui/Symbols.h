#pragma once
// Named symbols ("cpu.fill", "fan.fill", "battery.100.bolt", …) drawn as glyphs
// of the Material Icons font that Debian ships in
// fonts-material-design-icons-iconfont. The names stay the ones the views use;
// one table maps each to a glyph.
//
// The font is loaded from the system on first use. Without it, symbols draw as
// a small disc, so layouts stay intact and nothing crashes; an unknown name
// draws the fallback glyph.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// The glyph of a name; symbolFallbackCodepoint() for a name the table lacks.
uint symbolCodepoint(const QString& name);
uint symbolFallbackCodepoint();
bool hasSymbol(const QString& name);
QStringList symbolNames();

// The icon font's file on this system, or empty when it is not installed.
QString symbolFontPath();
// True once the icon font has been registered with the application.
bool symbolFontAvailable();
// The icon font at a pixel size (the application font when the icon font is absent).
QFont symbolFont(qreal pixelSize);

// Draws the symbol centred in rect, as large as fits, in color.
void drawSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
// The symbol on a transparent square of size × size logical pixels, sharp at devicePixelRatio.
QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
// An icon with crisp renderings for normal and double-density screens.
QIcon symbolIcon(const QString& name, const QColor& color, int size);
