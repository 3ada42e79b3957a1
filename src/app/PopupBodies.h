#pragma once
// The bodies of the page popups, between the header and the footer: what each
// shows (the models, pure functions of the store) and the widgets that show it.
// The models are plain English texts and numbers; the widgets translate texts
// as they show them, apart from names and values that come from the machine
// (process, sensor and device names, addresses), which are shown as they are. Nothing here samples: the tray registers the page's needs
// while its popup is open, and the body reads the store's current values.

#include "metrics/Page.h"
#include "metrics/Types.h"
#include "ui/Looks.h"
#include "ui/UsageDonut.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVector>
#include <QWidget>
#include <optional>

class Store;

namespace PopupModel {

// A key and value row. With `plain`, v is the machine's own text, shown as it is.
struct Line {
    QString k, v;
    bool plain = false;
    bool operator==(const Line&) const = default;
};
// One of the busiest processes: name (shown as it is) and value, identified by process id.
struct Proc {
    qint32 id = 0;
    QString name, v;
    bool operator==(const Proc&) const = default;
};
struct Gauge {
    double value = 0;
    QList<QColor> colors;
    double size = 64;
    QString caption;
    std::optional<QString> text;  // absent: the percentage
};

// How many process lines a popup shows.
inline constexpr int procLines = 5;
// How many temperature bars the Sensors popup shows, and the temperature that fills one.
inline constexpr int tempBars = 7;
inline constexpr double fullBarCelsius = 110;

// The large gauge's colours for a load x: red-orange above 0.9, orange-yellow
// above 0.7, else the page's colours (gradient look); bad, warn, data (flat look).
QList<QColor> loadColors(double x, Page page, Look look);

struct Cpu {
    Gauge total, user, system;
    QVector<Point> hist;
    Line load;
    std::optional<Line> temp;
    QVector<Proc> procs;
};
struct Gpu {
    Gauge util, render, tiler;
    QVector<Point> hist;
    Line cores;
    QVector<Proc> procs;
};
// The donut's parts, centre and legend: see UsageDonut. The popup's legend
// says "Compr." for compressed memory.
struct Ram : UsageDonut::Chart {
    QVector<Point> hist;
    Line swap;
    QVector<Proc> procs;
};
struct Disk : UsageDonut::Chart {
    QVector<Point> read, write;
    QVector<Proc> procs;
};
struct FanCell {
    int id = 0;
    double rpm = 0;
    QString text;  // "1850 RPM"
};
struct TempBar {
    QString label;     // the sensor's name, shown as it is
    double value = 0;  // fraction of the bar
    QString text;      // the temperature in the chosen unit
};
struct Sensors {
    QVector<FanCell> fans;
    QVector<TempBar> bars;
};
struct Network {
    QString down, up;
    QVector<Point> rx, tx;
    Line localIP, latency;
    QVector<Proc> procs;
};
struct Battery {
    bool present = false;  // false: the body is the one text "No battery"
    double fraction = 0;   // for the drawing
    bool charging = false;
    QVector<Line> lines;  // State, Health, Cycles, Temperature, Power
};
struct BTRow {
    QString id, name;                // name shown as it is
    std::optional<QString> battery;  // "40%"
    bool operator==(const BTRow&) const = default;
};
struct Bluetooth {
    QVector<BTRow> rows;  // empty: the one text "No connected devices"
};

Cpu cpu(const Store& s, Look look);
Gpu gpu(const Store& s, Look look);
Ram ram(const Store& s);
Disk disk(const Store& s);
Sensors sensors(const Store& s);
Network network(const Store& s);
Battery battery(const Store& s);
Bluetooth bluetooth(const Store& s);

// "1850 RPM": the speed cut to a whole number; a speed that is no finite
// number within range reads "n/a RPM".
QString rpmText(double rpm);

}  // namespace PopupModel

// The body of a page's popup: its rows in a column 12 points apart, refreshed
// from the store by refresh(). Pages without a body of their own (those
// without a tray item)
// get an empty body that takes no room.
class PopupBody : public QWidget {
    Q_OBJECT
public:
    static PopupBody* make(Page page, QWidget* parent = nullptr);
    virtual void refresh(const Store& s) = 0;
    // The body has no rows at all (it then takes no room in the popup).
    virtual bool isEmptyBody() const { return false; }

protected:
    explicit PopupBody(QWidget* parent);
};
