#include "metrics/MetricReader.h"

std::pair<quint64, quint64> MetricReader::diskIO() const { return {0, 0}; }

BatteryDetail MetricReader::batteryDetail() const { return {}; }
