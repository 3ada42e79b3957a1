#pragma once
// Each page's colours. The gradient look gives every page its own pair of
// palette hues; the flat look gives all pages the same data and accent
// colours. Every function reads the look in force when called (views call
// them while painting, so a change of look shows at the next repaint); the
// overloads taking a Look are the same rules with the look given.

#include "metrics/Page.h"
#include "ui/Looks.h"

#include <QColor>
#include <QLinearGradient>
#include <QRectF>
#include <array>

using PageColorPair = std::array<QColor, 2>;

// Exactly two colours: the page's pair (gradient look) or Theme::data() twice (flat).
PageColorPair pageColors(Page p);
PageColorPair pageColors(Page p, Look look);

// Gradient look: through pageColors, top-left corner to bottom-right corner.
// Flat look: accent to accent, top to bottom (a plain accent fill).
// Without a rect the gradient is in object-bounding coordinates, so it spans
// whatever shape it fills.
QLinearGradient pageGradient(Page p);
QLinearGradient pageGradient(Page p, Look look);
QLinearGradient pageGradient(Page p, const QRectF& rect);
QLinearGradient pageGradient(Page p, const QRectF& rect, Look look);

// A selected control filled with the page's gradient (flat look: the accent)
// and the ink its text is drawn in: the theme's pair for those colours, so
// the text reads on it.
struct PageFill {
    QColor ink;
    QLinearGradient fill;
};
PageFill pageTextFill(Page p, const QRectF& rect);
PageFill pageTextFill(Page p, const QRectF& rect, Look look);

// Gradient look: the first of pageColors. Flat look: Theme::iconTint().
QColor pageTint(Page p);
QColor pageTint(Page p, Look look);

// The green-to-red heat scale for a fraction t (0 cool, 0.5 warm, 1 hot):
//   t < 0.5: hue 0.38 - 0.22 t, saturation 0.80, brightness 0.95
//   t >= 0.5: hue 0.27 - 0.54 (t - 0.5), saturation 0.85, brightness 0.98
// t itself is not clamped, but the hue is held to 0…1: readings past the top
// of the scale (t > 1) stay red instead of becoming an invalid colour.
double heatHue(double t);
QColor heatColor(double t);
