#pragma once
// A store over empty roots for the tray tests: its readers find nothing, so a
// sampling pass (which registering needs may start) leaves zeros, and the
// tests fill the public fields themselves.

#include "EmptyStore.h"
#include "app/Services.h"
#include "metrics/Store.h"
#include "power/PowerManager.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <memory>

// Puts the power manager's published state back as found.
struct PowerFields {
    PowerManager& pm = Services::powerManager();
    PowerManager::State saved = pm.state();
    ~PowerFields() { pm.setState(saved); }
};

inline QVector<Point> points(std::initializer_list<double> values) {
    QVector<Point> out;
    quint64 id = 1;
    double t = 1000;
    for (double v : values) out.push_back({id++, t++, v});
    return out;
}
