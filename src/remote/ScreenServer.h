#pragma once
#include <QObject>
#include <QString>

class ScreenServer : public QObject {
    Q_OBJECT
public:
    static ScreenServer& shared();
    void apply(bool enabled, const QString& token, quint16 port);

private:
    ScreenServer() = default;
};
