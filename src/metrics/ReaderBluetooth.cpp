#include "metrics/MetricReader.h"

QVector<BTDevice> MetricReader::bluetooth() const { return {}; }
