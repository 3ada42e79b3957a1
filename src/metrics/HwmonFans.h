#pragma once
// Fan speeds from hwmon (fanN_input, fanN_min, fanN_max).

#include "metrics/Types.h"

#include <QString>
#include <QVector>
#include <memory>

class HwmonFans {
public:
    // None when the machine exposes no fans under <sysRoot>/class/hwmon.
    static std::unique_ptr<HwmonFans> open(const QString& sysRoot = QStringLiteral("/sys"));
    explicit HwmonFans(QString sysRoot);

    // Every fan, ids from 0 in chip then channel order; a speed that cannot be
    // read is 0. The tree is walked afresh on each call, so a chip that comes
    // and goes (a driver reloaded after resume) is followed.
    QVector<FanInfo> fans() const;

private:
    QString m_sysRoot;
};
