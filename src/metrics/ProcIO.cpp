#include "metrics/ProcIO.h"

ProcIO::ProcIO(QString procRoot) : m_procRoot(std::move(procRoot)) {}

QVector<IOProc> ProcIO::sample() { return {}; }
