#include "ui/UsageDonut.h"

#include "metrics/Format.h"
#include "metrics/Page.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"

#include <algorithm>

namespace UsageDonut {

QColor freeGray() { return QColor(142, 142, 147); }

Chart memory(const MemSample& mem, const QString& compressedLabel) {
    Chart c;
    c.parts = {{QStringLiteral("App"), mem.app, Theme::blue()},
               {QStringLiteral("Wired"), mem.wired, Theme::orange()},
               {QStringLiteral("Compressed"), mem.compressed, Theme::pink()},
               {QStringLiteral("Free"), mem.free, Theme::surface2()}};
    c.center = pctText(mem.used / std::max(mem.total, 1.0));
    c.legend = {{Theme::blue(), QStringLiteral("App"), fmtBytes(mem.app)},
                {Theme::orange(), QStringLiteral("Wired"), fmtBytes(mem.wired)},
                {Theme::pink(), compressedLabel, fmtBytes(mem.compressed)},
                {freeGray(), QStringLiteral("Free"), fmtBytes(mem.free)}};
    return c;
}

Chart disk(double used, double total) {
    Chart c;
    const double free = total - used;
    c.parts = {{QStringLiteral("Used"), used, Theme::green()}, {QStringLiteral("Free"), free, Theme::surface2()}};
    c.center = pctText(used / std::max(total, 1.0));
    c.legend = {{Theme::green(), QStringLiteral("Used"), fmtBytes(used)},
                {freeGray(), QStringLiteral("Free"), fmtBytes(free)}};
    return c;
}

void showLegend(const QVector<LegendLine>& lines, const QList<Legend*>& rows) {
    for (qsizetype i = 0; i < lines.size() && i < rows.size(); ++i) {
        rows[i]->setColor(lines[i].color);
        rows[i]->setLabel(lines[i].label);
        rows[i]->setValue(lines[i].value);
    }
}

void show(const Chart& chart, Donut& donut, const QList<Legend*>& legend) {
    donut.setParts(chart.parts);
    donut.setCenter(chart.center);
    showLegend(chart.legend, legend);
}

}  // namespace UsageDonut
