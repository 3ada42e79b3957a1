#include "pages/WindowFrame.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <limits>

namespace WindowFrame {

namespace {

QSize room(const QRect& area, const QMargins& decoration) {
    return {std::max(1, area.width() - decoration.left() - decoration.right()),
            std::max(1, area.height() - decoration.top() - decoration.bottom())};
}

QSize within(const QSize& want, const QSize& minimum, const QSize& most) {
    return want.expandedTo(minimum).boundedTo(most);
}

// The start of a length `len` moved into [lo, hi): flush with the start when it cannot fit.
int inside(int v, int lo, int hi, int len) { return len >= hi - lo ? lo : std::clamp(v, lo, hi - len); }

qint64 overlap(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

}  // namespace

QSize defaultSize(const QSize& preferred, const QSize& minimum, const QRect& area, const QMargins& decoration) {
    return within(preferred, minimum, room(area, decoration));
}

Place fit(const Place& saved, const QList<QRect>& areas, const QSize& minimum, const QMargins& decoration) {
    if (areas.isEmpty()) return saved;
    const QRect frame(saved.pos, saved.size.grownBy(decoration));
    QRect area = areas.first();
    qint64 best = 0;
    for (const QRect& a : areas)
        if (const qint64 o = overlap(frame, a); o > best) {
            best = o;
            area = a;
        }
    const QSize size = within(saved.size, minimum, room(area, decoration));
    const QSize outer = size.grownBy(decoration);
    return {QPoint(inside(saved.pos.x(), area.left(), area.right() + 1, outer.width()),
                   inside(saved.pos.y(), area.top(), area.bottom() + 1, outer.height())),
            size};
}

std::optional<Place> fromJson(const QJsonValue& value) {
    const QJsonArray a = value.toArray();
    if (a.size() != 4) return std::nullopt;
    int n[4];
    for (int i = 0; i < 4; ++i) {
        const double v = a[i].toDouble(std::numeric_limits<double>::quiet_NaN());
        // Whole numbers a screen could hold; anything else was not written here.
        if (!a[i].isDouble() || !std::isfinite(v) || std::fabs(v) > 1e6 || v != std::trunc(v)) return std::nullopt;
        n[i] = int(v);
    }
    if (n[2] <= 0 || n[3] <= 0) return std::nullopt;
    return Place{QPoint(n[0], n[1]), QSize(n[2], n[3])};
}

QJsonValue toJson(const Place& place) {
    return QJsonArray{place.pos.x(), place.pos.y(), place.size.width(), place.size.height()};
}

}  // namespace WindowFrame
