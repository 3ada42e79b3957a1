#include "metrics/MetricReader.h"

QHash<QString, std::pair<double, double>> MetricReader::netProcs() const { return {}; }
