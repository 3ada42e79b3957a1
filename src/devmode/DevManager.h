#pragma once
// Developer mode's manager: finds developer workloads and pauses, hibernates,
// quits and wakes them. Observed by the overview popover, the Developer popup
// and page, and the remote control.

#include "devmode/DevTypes.h"

#include <QObject>
#include <QTimer>

class DevManager : public QObject {
    Q_OBJECT
public:
    static DevManager& shared();

    bool scanned = false;
    QVector<DevItem> items;
    QVector<HibernatedItem> hibernated;
    double totalRAM() const;

    void beginWatching();
    void endWatching();
    int watchers() const { return m_watchers; }

    void resumeLeftovers();
    void releaseAllForQuit();

signals:
    void changed();

private:
    DevManager() = default;
    int m_watchers = 0;
    QTimer* m_timer = nullptr;
};
