#include "metrics/History.h"

#include <atomic>

void History::append(QVector<Point>& history, double t, double value) {
    static std::atomic<quint64> nextId{0};
    history.push_back(Point{++nextId, t, value});
    if (history.size() > maxPoints) history.erase(history.begin(), history.begin() + (history.size() - maxPoints));
}
