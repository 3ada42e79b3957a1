#include "metrics/Page.h"

#include <cmath>

namespace {
struct PageRow { const char* title; const char* icon; bool module; int need; };
constexpr PageRow kPages[] = {
    {"Dashboard", "square.grid.2x2.fill", false, 16511},
    {"CPU", "cpu.fill", true, 321},
    {"GPU", "display", true, 514},
    {"RAM", "memorychip.fill", true, 260},
    {"Disk", "internaldrive.fill", true, 1032},
    {"Sensors", "thermometer.medium", true, 192},
    {"Network", "network", true, 6160},
    {"Battery", "battery.100", true, 16416},
    {"Power", "cup.and.saucer.fill", true, 32},
    {"Developer", "hammer.fill", true, 512},
    {"Bluetooth", "dot.radiowaves.left.and.right", true, 8192},
    {"Remote", "antenna.radiowaves.left.and.right", false, 4112},
    {"Settings", "gearshape.fill", false, 0},
};
const PageRow& row(Page p) { return kPages[static_cast<int>(p)]; }
}  // namespace

QString pageTitle(Page p) { return QString::fromLatin1(row(p).title); }
QString pageIcon(Page p) { return QString::fromLatin1(row(p).icon); }
bool pageHasModule(Page p) { return row(p).module; }
bool pageDefaultOn(Page) { return false; }
Need pageNeed(Page p) { return Need(row(p).need); }
Need pageNeed(std::optional<Page> p) { return pageNeed(p.value_or(Page::dashboard)); }

std::optional<Page> pageFromTitle(const QString& title) {
    for (Page p : allPages)
        if (title == QLatin1String(row(p).title)) return p;
    return std::nullopt;
}

QString pctText(double fraction) {
    // A value that is not a finite number shows as 0 rather than as garbage.
    if (!std::isfinite(fraction)) return QStringLiteral("0%");
    const double pct = std::round(fraction * 100.0);  // std::round: halves away from zero
    if (pct >= 9.2e18 || pct <= -9.2e18) return QStringLiteral("0%");
    return QString::number(static_cast<qint64>(pct)) + '%';
}
