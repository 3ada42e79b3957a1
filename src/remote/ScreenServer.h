#pragma once
#include <QObject>
#include <QString>

class ScreenServer : public QObject {
    Q_OBJECT
public:
    static ScreenServer& shared();
    void apply(bool enabled, const QString& token, int port);
    bool running() const;
    QString problem() const;
    QString viewerName() const;
    void disconnectViewer();

signals:
    void changed();

private:
    ScreenServer() = default;
};
