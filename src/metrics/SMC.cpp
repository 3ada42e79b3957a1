#include "metrics/SMC.h"

#include "platform/Hwmon.h"

std::unique_ptr<SMC> SMC::open(const QString& sysRoot) {
    for (const Hwmon::Chip& chip : Hwmon::chips(sysRoot))
        if (!Hwmon::channels(chip.attrDir, QStringLiteral("fan")).isEmpty()) return std::make_unique<SMC>(sysRoot);
    return nullptr;
}

SMC::SMC(QString sysRoot) : m_sysRoot(std::move(sysRoot)) {}

QVector<FanInfo> SMC::fans() const { return Hwmon::readFans(m_sysRoot); }
