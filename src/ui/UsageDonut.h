#pragma once
// The RAM and Disk usage charts, as the popups and the main window's pages
// both show them: the donut's sectors, the share in its centre and the legend
// beside it. The builders are pure functions of the samples with English
// texts; the legend rows translate them as they show them.
//
// Main thread only (the colours follow the current appearance).

#include "metrics/Types.h"
#include "ui/Donut.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVector>

class Legend;

// One legend row: a coloured dot, a label and its value.
struct LegendLine {
    QColor color;
    QString label, value;
    bool operator==(const LegendLine&) const = default;
};

namespace UsageDonut {

struct Chart {
    QVector<Donut::Part> parts;
    QString center;              // the used share: pctText(used / max(total, 1))
    QVector<LegendLine> legend;  // one row per part, in part order
};

// App, Wired, Compressed and Free memory. The Free sector is drawn in the
// card's surface colour and its legend dot in freeGray(). `compressedLabel`
// names the Compressed row of the legend (a narrow popup shortens it).
Chart memory(const MemSample& mem, const QString& compressedLabel = QStringLiteral("Compressed"));
// Used and Free space of a volume of `total` bytes.
Chart disk(double used, double total);

// The gray of a legend's "Free" or "Idle" dot, whose sector is the surface colour.
QColor freeGray();

// Shows legend lines on as many rows as both have, in order.
void showLegend(const QVector<LegendLine>& lines, const QList<Legend*>& rows);
// Shows a chart: the donut's sectors and centre, and its legend (as above).
void show(const Chart& chart, Donut& donut, const QList<Legend*>& legend);

}  // namespace UsageDonut
