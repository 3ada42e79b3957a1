#pragma once
#include <QObject>

class Store;

class PushAlerts : public QObject {
    Q_OBJECT
public:
    static PushAlerts& shared();
    void observe();
    void check(Store& store);

private:
    PushAlerts() = default;
    bool m_observing = false;
};
