#pragma once
// The rows the page models hand to the views: a key and value line, and a
// bar. Shared by the monitoring pages and the pages above the window (the
// Developer and Power pages) through the widgets that show them.
//
// A value marked `plain` holds a name that comes from the machine (a sensor,
// a disk, a device): it is the final shown text, never translated.

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

namespace PageModel {

// A key and value row. With `plain`, v is shown as it is (see above).
struct Line {
    QString k, v;
    std::optional<QString> icon;
    bool plain = false;
    bool operator==(const Line&) const = default;
};
struct Bar {
    QString label;
    double value = 0;
    QList<QColor> colors;
    std::optional<QString> text;  // absent: the bar shows its percentage
    bool plain = false;           // the label is a name from the machine
};

}  // namespace PageModel
