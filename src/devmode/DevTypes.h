#pragma once
#include <QDateTime>
#include <QString>
#include <QVector>
#include <optional>

enum class DevKind { simulator, emulator, browser, app, server };
QString devKindTitle(DevKind k);   // "Simulators", "Emulators", "Browsers", "Apps", "Dev servers"

struct DevProc {
    qint32 id = 0;
    QString name;
    QString path;
    double cpu = 0;
    double ramMB = 0;
    double watts = 0;
    bool stopped = false;
};

struct DevItem {
    QString id;
    QString name;
    DevKind kind = DevKind::app;
    std::optional<QString> appPath;
    QVector<DevProc> procs;
    double gpu = 0;
    int stoppedCount() const {
        int n = 0;
        for (const auto& p : procs) n += p.stopped ? 1 : 0;
        return n;
    }
};

struct HibernatedItem {
    QString id;
    QString name;
    QString kind;
    std::optional<QString> appPath;
    QDateTime date;
};
