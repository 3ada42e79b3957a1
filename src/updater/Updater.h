#pragma once
#include <QObject>
#include <QString>

class Updater : public QObject {
    Q_OBJECT
public:
    static Updater& shared();
    void autoCheckIfNeeded();
    bool updateAvailable() const;
    // The running copy's version and build number (the About card shows the same).
    static QString currentVersion();
    static QString currentBuild();

signals:
    void changed();

private:
    Updater() = default;
};
