#pragma once
// Battery health and electrical detail from /sys/class/power_supply.
//
// The first supply (by name, so BAT0 before BAT1) of type "Battery" that is
// not a peripheral's (scope "Device") fills the record; none gives zeros.
// sysfs speaks in micro-units; the record's fields map as follows:
//   cycles   = cycle_count (a negative "unknown" reads as 0)
//   design   = charge_full_design / 1000 (µAh to mAh); a battery that reports
//              energy only gives energy_full_design (µWh) / voltage_min_design
//              (µV) × 1000, with voltage_now standing in for a missing
//              voltage_min_design; no voltage at all gives 0
//   maxCap   = charge_full, or energy_full converted the same way
//   health   = maxCap / design when design > 0, else 0
//   tempC    = temp / 10 (tenths of a degree)
//   voltage  = voltage_now / 1e6
//   amperage = current_now / 1e6, or power_now / voltage_now when the battery
//              reports power only; many drivers report the current unsigned,
//              so the sign follows status: negative while "Discharging",
//              positive while "Charging", as reported otherwise
//   watts    = amperage × voltage

#include "platform/Records.h"

#include <QHash>
#include <QString>

namespace BatteryInfo {

// Maps one supply's attributes (file name -> trimmed content) onto the record.
BatteryDetail detailFromAttributes(const QHash<QString, QString>& attrs);

// Reads the battery's attribute files under `powerSupplyDir` and maps them.
BatteryDetail readDetail(const QString& powerSupplyDir);

}  // namespace BatteryInfo
