#pragma once
// Temperature sensors from hwmon (tempN_input with labels) and thermal zones.

#include "metrics/Types.h"

#include <QString>
#include <QVector>

class HwmonTemps {
public:
    explicit HwmonTemps(QString sysRoot = QStringLiteral("/sys"));

    // One sensor per name, sorted by name, each the mean of its readings that
    // lie strictly between 0 and 150 °C. Empty on a machine without sensors.
    // Names and kinds follow platform/Hwmon.h.
    QVector<TempSensor> read() const;

private:
    QString m_sysRoot;
};
