#pragma once
// Fan speeds from hwmon (fanN_input, fanN_min, fanN_max).

#include "metrics/Types.h"

#include <QString>
#include <QVector>
#include <memory>

class SMC {
public:
    // None when the machine exposes no fans.
    static std::unique_ptr<SMC> open(const QString& sysRoot = QStringLiteral("/sys"));
    explicit SMC(QString sysRoot);
    QVector<FanInfo> fans() const;

private:
    QString m_sysRoot;
};
