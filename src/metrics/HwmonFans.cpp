#include "metrics/HwmonFans.h"

#include "platform/Hwmon.h"

std::unique_ptr<HwmonFans> HwmonFans::open(const QString& sysRoot) {
    for (const Hwmon::Chip& chip : Hwmon::chips(sysRoot))
        if (!Hwmon::channels(chip.attrDir, QStringLiteral("fan")).isEmpty())
            return std::make_unique<HwmonFans>(sysRoot);
    return nullptr;
}

HwmonFans::HwmonFans(QString sysRoot) : m_sysRoot(std::move(sysRoot)) {}

QVector<FanInfo> HwmonFans::fans() const { return Hwmon::readFans(m_sysRoot); }
