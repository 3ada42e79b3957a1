#include "metrics/Page.h"

#include "platform/SettingsKeys.h"

#include <cmath>

namespace {
struct PageRow {
    const char* title;
    const char* icon;
    bool module;
    Need need;
};
const PageRow kPages[] = {
    {"Dashboard", "square.grid.2x2.fill", false,
     Metric::Cpu | Metric::Gpu | Metric::Mem | Metric::Disk | Metric::NetRate | Metric::Battery | Metric::Temps |
         Metric::BatteryDetail},
    {"CPU", "cpu.fill", true, Metric::Cpu | Metric::Temps | Metric::Procs},
    {"GPU", "display", true, Metric::Gpu | Metric::GpuProcs},
    {"RAM", "memorychip.fill", true, Metric::Mem | Metric::Procs},
    {"Disk", "internaldrive.fill", true, Metric::Disk | Metric::DiskProcs},
    {"Sensors", "thermometer.medium", true, Metric::Temps | Metric::TempsLive},
    {"Network", "network", true, Metric::NetRate | Metric::NetProcs | Metric::NetInfo},
    {"Battery", "battery.100", true, Metric::Battery | Metric::BatteryDetail},
    {"Power", "cup.and.saucer.fill", true, Metric::Battery},
    {"Developer", "hammer.fill", true, Metric::GpuProcs},
    {"Bluetooth", "dot.radiowaves.left.and.right", true, Metric::Bluetooth},
    {"Remote", "antenna.radiowaves.left.and.right", false, Metric::NetRate | Metric::NetInfo},
    {"Settings", "gearshape.fill", false, {}},
};
const PageRow& row(Page p) { return kPages[static_cast<int>(p)]; }
}  // namespace

QString pageTitle(Page p) { return QString::fromLatin1(row(p).title); }
QString pageIcon(Page p) { return QString::fromLatin1(row(p).icon); }
bool pageHasModule(Page p) { return row(p).module; }
bool pageDefaultOn(Page) { return false; }
QString pageModuleKey(Page p) { return Settings::moduleKey(pageTitle(p)); }
Need pageNeed(Page p) { return row(p).need; }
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
