#pragma once
// What each monitoring page of the main window shows, as pure functions of the
// store: texts, values, colours and thresholds, with no widgets. The page
// views (the *Page files) build their widgets once and move them to these
// values on every refresh; tests check the values directly.
//
// Texts are English and the widgets translate them as they show them, except
// where a value holds a name that comes from the machine (sensor, fan,
// interface, device, host, disk and screen names). Such a value is marked
// `plain`: it is the final shown text, with the machine's name kept as it is
// and only our own words around it in the interface language. A device named
// "Overview" stays "Overview" in Malay.
//
// Main thread only: the models read the store, the look and the language.

#include "metrics/Page.h"
#include "metrics/Types.h"
#include "ui/PageLines.h"
#include "ui/Looks.h"
#include "ui/UsageDonut.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVector>
#include <array>
#include <optional>
#include <utility>

class Store;

namespace PageModel {

// ---- shared pieces

// A gauge's colours for a load r against two thresholds, compared strictly:
// above high red to orange, above low orange to yellow, else the page's
// colours (gradient look); bad, warn or data alone (flat look). A value that
// is not a number falls in the lowest band.
QList<QColor> loadColors(double r, double low, double high, Page page, Look look);
QList<QColor> pageColorList(Page page);
QList<QColor> pageColorList(Page page, Look look);

// Facts about the machine that do not change while a page is shown, read once
// when its view is built (the readers touch /etc, /proc and /sys).
struct MachineFacts {
    QString osLine;    // "Debian GNU/Linux 12"
    QString diskName;  // root file system label, else the disk's model, else its device name
    QString fsType;    // "ext4"; empty when unknown
    QString screen;    // DashboardPage.screen: "eDP-1 · 2880×1800", or "n/a"
    static MachineFacts read(Store& s);
};

// The main screen's name and pixel size: name, " · ", width × ratio, "×",
// height × ratio, both cut to whole numbers; "n/a" without a screen.
struct ScreenInfo {
    QString name;
    double width = 0, height = 0, ratio = 1;
};
QString screenText(const std::optional<ScreenInfo>& screen);
std::optional<ScreenInfo> primaryScreen();

// ---- CPU

struct CoreBar {
    QString label;
    double value = 0;
    QColor color;
};
// Core i of the store's per-core loads: the layout's label and colour (data
// for a level other than 0, iconTint for level 0) while the layout has an
// entry i, else "Core i+1" in iconTint.
CoreBar coreBar(int i, double value, const QVector<std::pair<QString, int>>& layout);

struct Cpu {
    double total = 0;
    QList<QColor> ringColors;
    QList<std::pair<double, QColor>> split;  // system (red), user (blue)
    QVector<LegendLine> legend;              // System, User, Idle
    QVector<Point> hist;
    QVector<CoreBar> cores;
    QVector<Line> load;      // 1, 5 and 15 minutes
    QVector<Line> thermals;  // CPU temperature, Uptime, Cores
    QVector<ProcInfo> procs;
};
Cpu cpu(Store& s, Look look);

// ---- GPU

struct Gpu {
    double util = 0;
    QList<QColor> ringColors;
    std::optional<QString> ringText;  // absent: the percentage; "n/a" without a graphics card
    QVector<Bar> bars;                // GPU, Render, Tiler utilisation
    QVector<Point> gpuHist, renderHist, tilerHist;
    QString renderEmpty, tilerEmpty;  // what an empty chart says: "n/a" when the driver reports no such figure
    QVector<IOProc> procs;
    bool procsMeasured = false;  // an empty list then means no GPU clients
};
Gpu gpu(const Store& s, Look look);

// ---- RAM and Disk

struct Pressure {
    QString label;
    QColor color;
};
// Below 2 "Normal" (ok), below 4 "Warning" (warn), else "Critical" (bad).
Pressure pressure(int level);

// The donut's parts, centre and legend: see UsageDonut.
struct Ram : UsageDonut::Chart {
    QString sub;
    QVector<Point> hist;
    Pressure pressure;
    QString swap;
    QVector<ProcInfo> procs;
};
Ram ram(const Store& s);

struct Disk : UsageDonut::Chart {  // the legend adds a Total row
    QString sub;
    QVector<Point> read, write;
    QVector<Line> activity;  // Read, Write, Total read, Total written
    QVector<Line> volume;    // Mount, Format, Capacity
    QVector<IOProc> procs;
};
Disk disk(const Store& s, const MachineFacts& facts);

// ---- Dashboard

struct MiniStat {
    Page page = Page::cpu;
    double value = 0;
    QString text;
    QVector<Point> pts;
    QList<QColor> colors;
    QString sub;  // empty: no line
    bool percent = true;
    QList<QColor> tone;  // the ring's colours
};
struct BatteryTile {
    bool present = false;  // false: the one text "No battery"
    double fraction = 0;
    bool charging = false;
    QString percent;      // "87%"
    QString state;        // Charging, AC power, Battery
    QVector<Line> lines;  // Health, Cycles
};
struct Dashboard {
    QString host;                   // shown as it is
    QString system;                 // "Debian GNU/Linux 12 · ThinkPad X1", shown as it is
    QString uptime;                 // "Up 2 hours, 1 min"
    std::array<MiniStat, 4> loads;  // CPU, GPU, RAM, Disk
    QVector<Line> network;          // Download, Upload
    QVector<Point> rx;
    BatteryTile battery;
    QVector<Line> sensors;  // CPU and up to two fans
    QVector<Line> facts;    // the System card
};
Dashboard dashboard(Store& s, Look look, const MachineFacts& facts);
// "Fan 1", "1840 RPM" rows of the first two fans.
QVector<Line> fanLines(const QVector<FanInfo>& fans);

// ---- Sensors

// The mean of the sensors of `kind`; absent when there is none.
std::optional<double> avg(const QVector<TempSensor>& temps, SensorKind kind);

struct Summary {
    QString label, symbol;
    double celsius = 0;
    QColor tint;      // heat of celsius / 100
    double ring = 0;  // celsius / 110
    QList<QColor> ringColors;
    QString headline;  // fmtTemp
};
// CPU, SSD, Battery and Hottest, each only when it has a value.
QVector<Summary> summaries(const QVector<TempSensor>& temps);

struct FanEntry {
    int id = 0;
    double rpm = 0;
    QString title;  // "Fan 1"
    Bar bar;        // "1200 to 6500 RPM", rpm / max, "1840 RPM"
};
struct Sensors {
    QVector<Summary> summaries;
    QVector<FanEntry> fans;
    QVector<Bar> temps;  // one per sensor, labelled with its name (plain)
};
Sensors sensors(const Store& s);

// ---- Network

// The chevrons of a transfer arrow at phase p (seconds): for i = 0, 1, 2,
// c = frac(i / 3 + 0.9 p), opacity sin(pi c) while active else 0.15, and a
// vertical offset of 26 (c - 0.5) points, upwards for an up arrow.
struct Chevron {
    double c = 0, opacity = 0, dy = 0;
};
std::array<Chevron, 3> chevrons(bool up, bool active, double phase);
// Data flows above 1 KiB/s (strictly).
inline bool flowing(double bytesPerSecond) { return bytesPerSecond > 1024; }

struct Network {
    QString down, up;
    bool downActive = false, upActive = false;
    QVector<Point> rx, tx;
    bool online = false;
    QVector<Line> connection;  // Latency, Downloaded, Uploaded
    QVector<Line> address;     // Interface, Local IP, DNS (plain)
    QVector<Point> latency;    // empty: no Latency card
    QVector<IOProc> procs;
    bool procsMeasured = false;  // an empty list then means no process moves traffic
};
Network network(const Store& s);
// What the network's "Top processes" says once measured with nobody moving traffic.
QString noNetworkTraffic();

// ---- Battery

// "2h 15m remaining", "0h 45m to full".
QString timeLeft(int minutes, bool charging);

struct Battery {
    bool present = false;  // false: "No battery found" alone
    double fraction = 0;
    bool charging = false;
    QString percent;  // "87%"
    QString state;    // Charging, On AC power, On battery
    std::optional<QString> time;
    double health = 0;  // min(1, health)
    QList<QColor> healthColors;
    QString cycles, temperature, power;
    QVector<Line> details;  // Capacity, Voltage, Amperage
};
Battery battery(const Store& s, Look look);

// ---- Bluetooth

// The symbol of a device kind: the first of head, key, mouse, track, phone
// that the lower-cased kind contains, else the generic radio waves.
QString btIcon(const QString& kind);

struct Device {
    QString id;
    QString name;    // shown as it is
    QString detail;  // kind, then " · Connected" while connected; shown as it is
    QString icon;
    bool connected = false;
    std::optional<double> battery;  // fraction
    QList<QColor> batteryColors;    // green to lime from 20 %, else red to orange
};
QVector<Device> devices(const Store& s);

}  // namespace PageModel
