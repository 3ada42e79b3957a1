#include "metrics/SMC.h"

std::unique_ptr<SMC> SMC::open(const QString&) { return nullptr; }

SMC::SMC(QString sysRoot) : m_sysRoot(std::move(sysRoot)) {}

QVector<FanInfo> SMC::fans() const { return {}; }
