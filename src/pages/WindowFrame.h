#pragma once
// Where the main window goes on the screens there are: its size when nothing
// is remembered, and a remembered place put back inside today's work areas
// (the screens less their panels), which may be fewer or smaller than when it
// was left.
//
// A place is what Qt reads and sets for a window: the top-left corner of its
// frame (title bar included) and the size of its contents. The window
// manager's decoration around the contents is given apart, so that the whole
// frame fits.
//
// Pure functions; the window applies them.

#include <QJsonValue>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace WindowFrame {

struct Place {
    QPoint pos;  // the frame's top-left corner
    QSize size;  // the contents
    bool operator==(const Place&) const = default;
};

// The contents' size of a new window: `preferred`, no larger than the work
// area `area` less the decoration, and no smaller than `minimum` unless the
// area is.
QSize defaultSize(const QSize& preferred, const QSize& minimum, const QRect& area, const QMargins& decoration);

// A remembered place on the work areas `areas` (the primary screen's first):
// on the one it overlaps most (the first when it overlaps none), no larger
// than that area with the decoration, no smaller than `minimum` unless the
// area is, and moved inside it. No areas: the place as it is.
Place fit(const Place& saved, const QList<QRect>& areas, const QSize& minimum, const QMargins& decoration);

// The settings' form, [x, y, width, height]; none for anything else or a
// size that is not positive.
std::optional<Place> fromJson(const QJsonValue& value);
QJsonValue toJson(const Place& place);

}  // namespace WindowFrame
