#include "metrics/MetricReader.h"

#include <QThread>

QString MetricReader::sysctlString(const QString&) { return {}; }

QVector<std::pair<QString, int>> MetricReader::coreLayout() const { return {}; }

QString MetricReader::serialNumber() const { return {}; }

int MetricReader::logicalCpuCount() const { return QThread::idealThreadCount(); }
