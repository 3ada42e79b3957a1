#include "ui/PageColors.h"

#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace {

PageColorPair gradientPair(Page p) {
    using namespace Theme;
    switch (p) {
    case Page::dashboard: return {indigo(), purple()};
    case Page::cpu: return {blue(), cyan()};
    case Page::gpu: return {purple(), pink()};
    case Page::ram: return {orange(), yellow()};
    case Page::disk: return {green(), mint()};
    case Page::sensors: return {red(), orange()};
    case Page::network: return {cyan(), blue()};
    case Page::battery: return {green(), lime()};
    case Page::power: return {orange(), pink()};
    case Page::developer: return {indigo(), cyan()};
    case Page::bluetooth: return {blue(), indigo()};
    case Page::remote: return {mint(), cyan()};
    case Page::settings: return {indigo(), purple()};
    }
    return {indigo(), purple()};
}

Look currentLook() { return LookStore::shared().look(); }

}  // namespace

PageColorPair pageColors(Page p, Look look) {
    if (look == Look::flat) return {Theme::data(), Theme::data()};
    return gradientPair(p);
}
PageColorPair pageColors(Page p) { return pageColors(p, currentLook()); }

QLinearGradient pageGradient(Page p, const QRectF& r, Look look) {
    if (look == Look::flat) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, Theme::accent());
        g.setColorAt(1, Theme::accent());
        return g;
    }
    const auto c = gradientPair(p);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, c[0]);
    g.setColorAt(1, c[1]);
    return g;
}
QLinearGradient pageGradient(Page p, const QRectF& r) { return pageGradient(p, r, currentLook()); }

QLinearGradient pageGradient(Page p, Look look) {
    QLinearGradient g = pageGradient(p, QRectF(0, 0, 1, 1), look);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    return g;
}
QLinearGradient pageGradient(Page p) { return pageGradient(p, currentLook()); }

PageFill pageTextFill(Page p, const QRectF& r, Look look) {
    const QLinearGradient plain = pageGradient(p, r, look);
    const QGradientStops stops = plain.stops();
    const Theme::FilledText pair = Theme::filled(stops.first().second, stops.last().second);
    QLinearGradient g(plain.start(), plain.finalStop());
    g.setColorAt(0, pair.from);
    g.setColorAt(1, pair.to);
    return {pair.ink, g};
}
PageFill pageTextFill(Page p, const QRectF& r) { return pageTextFill(p, r, currentLook()); }

QColor pageTint(Page p, Look look) {
    if (look == Look::flat) return Theme::iconTint();
    return gradientPair(p)[0];
}
QColor pageTint(Page p) { return pageTint(p, currentLook()); }

double heatHue(double t) {
    if (std::isnan(t)) t = 0;
    const double h = t < 0.5 ? 0.38 - 0.22 * t : 0.27 - 0.54 * (t - 0.5);
    return std::clamp(h, 0.0, 1.0);
}

QColor heatColor(double t) {
    const bool low = !(t >= 0.5);  // NaN counts as cool, like heatHue
    return QColor::fromHsvF(float(heatHue(t)), low ? 0.80f : 0.85f, low ? 0.95f : 0.98f, 1.0f);
}
