#include "metrics/HIDTemps.h"

#include "platform/Hwmon.h"

HIDTemps::HIDTemps(QString sysRoot) : m_sysRoot(std::move(sysRoot)) {}

QVector<TempSensor> HIDTemps::read() const {
    return Hwmon::averageByName(Hwmon::readTemperatureReadings(m_sysRoot));
}
