#include "platform/ProcessList.h"

ProcessSampler::ProcessSampler(QString procRoot) : m_procRoot(std::move(procRoot)) {}

QVector<ProcInfo> ProcessSampler::sample() { return {}; }
