#include "metrics/MetricReader.h"

NetInfo MetricReader::netInfo() const { return {}; }
