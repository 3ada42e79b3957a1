#include "metrics/HIDTemps.h"

HIDTemps::HIDTemps(QString sysRoot) : m_sysRoot(std::move(sysRoot)) {}

QVector<TempSensor> HIDTemps::read() const { return {}; }
