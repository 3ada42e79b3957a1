#include "platform/BatteryInfo.h"

#include "platform/KernelCounters.h"

#include <QDir>
#include <cmath>

namespace BatteryInfo {

namespace {

std::optional<double> number(const QHash<QString, QString>& attrs, const char* key) {
    const auto it = attrs.constFind(QLatin1String(key));
    if (it == attrs.cend()) return std::nullopt;
    bool ok = false;
    const double v = it->toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

int toInt(double v) {
    if (!(v > 0)) return 0;
    return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

QString readAttr(const QString& path) { return QString::fromUtf8(KernelCounters::readFile(path, 4096)).trimmed(); }

}  // namespace

BatteryDetail detailFromAttributes(const QHash<QString, QString>& attrs) {
    BatteryDetail d;
    d.cycles = toInt(number(attrs, "cycle_count").value_or(0));

    const double voltageNow = number(attrs, "voltage_now").value_or(0);
    const double voltageMin = number(attrs, "voltage_min_design").value_or(0);
    const double convertVolts = voltageMin > 0 ? voltageMin : voltageNow;  // µV
    auto mAh = [&](const char* chargeKey, const char* energyKey) -> int {
        if (const auto c = number(attrs, chargeKey)) return toInt(*c / 1000.0);
        if (const auto e = number(attrs, energyKey); e && convertVolts > 0)
            return toInt(std::floor(*e * 1000.0 / convertVolts + 0.5));
        return 0;
    };
    d.design = mAh("charge_full_design", "energy_full_design");
    d.maxCap = mAh("charge_full", "energy_full");
    if (d.design > 0) d.health = static_cast<double>(d.maxCap) / d.design;

    if (const auto t = number(attrs, "temp")) d.tempC = *t / 10.0;
    d.voltage = voltageNow / 1e6;

    double amps = 0;
    if (const auto c = number(attrs, "current_now"))
        amps = *c / 1e6;
    else if (const auto p = number(attrs, "power_now"); p && d.voltage > 0)
        amps = *p / 1e6 / d.voltage;
    const QString status = attrs.value(QStringLiteral("status"));
    if (status == QLatin1String("Discharging"))
        amps = -std::fabs(amps);
    else if (status == QLatin1String("Charging"))
        amps = std::fabs(amps);
    d.amperage = amps;
    d.watts = d.amperage * d.voltage;
    return d;
}

BatteryDetail readDetail(const QString& powerSupplyDir) {
    static const char* keys[] = {"status",      "cycle_count",        "charge_full", "charge_full_design",
                                 "energy_full", "energy_full_design", "voltage_now", "voltage_min_design",
                                 "current_now", "power_now",          "temp"};
    const QDir dir(powerSupplyDir);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& e : entries) {
        const QString base = dir.filePath(e) + '/';
        if (readAttr(base + "type") != QLatin1String("Battery")) continue;
        // Mice, keyboards and headsets report their batteries here too.
        if (readAttr(base + "scope") == QLatin1String("Device")) continue;
        QHash<QString, QString> attrs;
        for (const char* k : keys) {
            const QString v = readAttr(base + QLatin1String(k));
            if (!v.isEmpty()) attrs.insert(QLatin1String(k), v);
        }
        return detailFromAttributes(attrs);
    }
    return {};
}

}  // namespace BatteryInfo
