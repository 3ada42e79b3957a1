#pragma once
// Temperatures and fans from the kernel's hardware-monitoring tree
// (<sys>/class/hwmon/hwmonN) and its thermal zones (<sys>/class/thermal).
//
// Each sensor carries its kind, found from its chip or zone: processor die
// sensors (coretemp, k10temp, zenpower, cpu_thermal and the x86_pkg_temp
// zone), NVMe drives and batteries. Other chips keep their driver's chip name
// and channel labels ("amdgpu edge", "acpitz"); one whose name or label says
// "CPU" is a board sensor of the CPU, which the CPU temperature still counts.
// The display names ("CPU tdie Core 0", "NAND nvme0 Composite", "Battery gas
// gauge") are only shown.

#include "platform/Records.h"

#include <QString>
#include <QVector>
#include <optional>

namespace Hwmon {

// One hwmon chip directory. `attrDir` is where its tempN_/fanN_ files live:
// the chip directory itself, or its device/ folder on drivers that predate
// the hwmon class attributes.
struct Chip {
    QString dir;
    QString attrDir;
    QString name;        // contents of "name"
    QString deviceName;  // file name the device link points at ("nvme0", "BAT0"), or empty
    QString deviceType;  // the device's "type" attribute (power supplies: "Battery"), or empty
};

// The chips under <sysRoot>/class/hwmon in hwmon number order (hwmon2 before
// hwmon10). Missing tree: empty.
QVector<Chip> chips(const QString& sysRoot);

// Indices N for which <attrDir>/<prefix>N_input exists, ascending.
QVector<int> channels(const QString& attrDir, const QString& prefix);

// A sysfs integer ("45000\n"); none when the text is not a whole number.
std::optional<qint64> parseInteger(const QByteArray& text);

// Every fan of every chip, chip order then channel order, ids counted from 0.
// A speed that cannot be read is 0 (fanN_min and fanN_max are often absent).
QVector<FanInfo> readFans(const QString& sysRoot);

// One raw temperature reading before same-name averaging.
struct Reading {
    QString name;
    double celsius = 0;
    SensorKind kind = SensorKind::other;
};

enum class ChipKind { CpuDie, Nvme, Battery, Other };
ChipKind classify(const Chip& chip);

// The display name of channel `index` of `chip`, whose label may be empty;
// `unlabelledCount` is the number of the chip's channels without a label, so
// that a single unlabelled channel is not numbered.
QString sensorName(const Chip& chip, const QString& label, int index, int unlabelledCount);

// Display name of a thermal zone of the given type.
QString zoneName(const QString& type);
// The kinds of a chip's channel and of a thermal zone, given the display name they got.
SensorKind sensorKind(const Chip& chip, const QString& name);
SensorKind zoneKind(const QString& type);

// All readings of the tree: every hwmon tempN_input, then every thermal zone
// that no hwmon chip already exposes. Unreadable channels are left out.
// AMD's Tctl is left out where the same chip reports Tdie, because Tctl is
// then Tdie plus a fan-control offset rather than a temperature.
QVector<Reading> readTemperatureReadings(const QString& sysRoot);

// Same-name readings averaged (the kind of the first); readings outside
// (0, 150) exclusive are dropped first, so a name with no valid reading
// disappears. Sorted by name.
QVector<TempSensor> averageByName(const QVector<Reading>& readings);

}  // namespace Hwmon
