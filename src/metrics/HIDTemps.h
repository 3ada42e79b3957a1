#pragma once
// Temperature sensors from hwmon (tempN_input with labels) and thermal zones.

#include "metrics/Types.h"

#include <QString>
#include <QVector>

class HIDTemps {
public:
    explicit HIDTemps(QString sysRoot = QStringLiteral("/sys"));
    QVector<TempSensor> read() const;

private:
    QString m_sysRoot;
};
