#include "metrics/MetricReader.h"

GPUSample MetricReader::gpu() const { return {}; }

QHash<qint32, std::pair<QString, quint64>> MetricReader::gpuProcTimes() const { return {}; }
