#pragma once
// What the panel that hosts the tray looks like, read from the panel itself,
// so the tray images take the ink that shows on it whatever the desktop's
// colour scheme says. Panels paint themselves as they like: a light scheme
// with a dark panel (openbox with trayer or tint2, many GTK themes) is common.
//
// XEmbed trays (X11): the colours the tray asks icons to use
// (_NET_SYSTEM_TRAY_COLORS on the tray's selection owner), else the pixels
// round an icon's square, which show the panel through the icon's clear
// edge. D-Bus trays give no colours: their hosts follow the toolkit theme,
// read from GTK's settings.ini (gtk-application-prefer-dark-theme, a theme
// named "...-dark") or KDE's kdeglobals ([Colors:Window] BackgroundNormal).
//
// The readers are plain synchronous calls; each gives nullopt when it has no
// answer. The X calls never raise X errors. Given a display name they open a
// connection of their own for the call (any thread); given a connection (the
// application's own, which spares the cost of opening one) they use it on the
// thread that holds it. Either way they are meant for occasional use (a few
// hundred bytes read per call).

#include <QColor>
#include <QRect>
#include <QString>
#include <QVector>
#include <optional>

class QImage;
struct _XDisplay;

namespace TrayPanel {

// ---- pure rules
// Light ink shows better than dark ink on this colour (relative luminance
// below the point where white and black contrast equally with it).
bool isDark(const QColor& panel);
// The panel's colour from an image of an icon's square as shown on screen:
// the most common colour of its outermost ring of pixels, where the icon
// draws nothing. nullopt for an image smaller than 3 x 3.
std::optional<QColor> colorOfRing(const QImage& square);
// The foreground of _NET_SYSTEM_TRAY_COLORS (12 cardinals, 16-bit red, green,
// blue of foreground, error, warning, success); nullopt when too short.
std::optional<QColor> trayForeground(const QVector<unsigned long>& property);
// An icon's square in the X server's pixels, from Qt's rectangle in device
// independent units on a screen whose such geometry is `screen`, drawn at
// `ratio` pixels a unit (QT_SCALE_FACTOR, a scaled screen). Qt keeps a
// screen's origin as it is and scales what lies inside it.
QRect toNative(const QRect& logical, const QRect& screen, double ratio);
// Whether the toolkit theme is dark, from the text of GTK's settings.ini.
std::optional<bool> gtkThemeDark(const QString& settingsIni);
// The window background of KDE's colour scheme, from the text of kdeglobals.
std::optional<QColor> kdeWindowColor(const QString& kdeglobals);

// ---- readers
// Whether the XEmbed tray on `display` (empty: $DISPLAY) asks for light or
// dark ink, from its colours; nullopt without a tray or its colours.
std::optional<bool> xembedTrayDark(const QString& display = QString());
std::optional<bool> xembedTrayDark(_XDisplay* connection);
// The panel's colour round an icon whose square is `global` (root window
// coordinates) on `display`; nullopt without an X display or off screen.
std::optional<QColor> colorAround(const QRect& global, const QString& display = QString());
std::optional<QColor> colorAround(const QRect& global, _XDisplay* connection);
// Whether the toolkit theme a D-Bus tray host follows is dark, from the files
// under `configHome` ($XDG_CONFIG_HOME when empty): KDE's colours first, then GTK's.
std::optional<bool> toolkitThemeDark(const QString& configHome = QString());

}  // namespace TrayPanel
