#include "metrics/HwmonTemps.h"

#include "platform/Hwmon.h"

HwmonTemps::HwmonTemps(QString sysRoot) : m_sysRoot(std::move(sysRoot)) {}

QVector<TempSensor> HwmonTemps::read() const { return Hwmon::averageByName(Hwmon::readTemperatureReadings(m_sysRoot)); }
