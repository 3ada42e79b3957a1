#pragma once
// The 120-point histories the views chart.

#include "platform/Records.h"

#include <QVector>
#include <functional>

// Time source in seconds since the epoch; tests replace it to drive
// throttles and rates.
using MetricClock = std::function<double()>;

namespace History {

inline constexpr int maxPoints = 120;

// Appends one point with a new id and time `t`; the oldest points go so that
// at most `maxPoints` remain.
void append(QVector<Point>& history, double t, double value);

}  // namespace History
