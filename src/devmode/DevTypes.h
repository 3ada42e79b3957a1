#pragma once
// The records of developer mode: one sampled process, one workload made of
// processes, and the record of a workload that was shut down so that it can
// be started again. Also the stored forms of "dev.hibernated" and "dev.frozen".

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

enum class DevKind { simulator, emulator, browser, app, server };
QString devKindTitle(DevKind k);  // "Simulators", "Emulators", "Browsers", "Apps", "Dev servers"
std::optional<DevKind> devKindFromTitle(const QString& title);  // exact match only
const QVector<DevKind>& allDevKinds();

enum class DevMode { hibernate, pause, quit };
QString devModeTitle(DevMode m);  // "Hibernate", "Pause", "Quit"
std::optional<DevMode> devModeFromTitle(const QString& title);
const QVector<DevMode>& allDevModes();

struct DevProc {
    qint32 id = 0;
    QString name;
    QString path;
    double cpu = 0;  // percent of one core over the last interval
    double ramMB = 0;
    double watts = 0;  // an estimate on Linux (see DevSampler)
    bool stopped = false;
    // Stopped by this run of Vorla and not continued by it since; a process
    // may have been continued by someone else meanwhile (tmux continues a
    // pane's own command at once).
    bool pausedHere = false;
    qint32 ppid = 0;
    // Clock ticks after boot: a signal goes out only while the pid still
    // names the process that was sampled.
    quint64 startTime = 0;
    QString cmdline;    // arguments joined by blanks; names browser helpers
    QString flatpakId;  // the Flatpak application it runs in, if any
    QString snap;       // the snap it belongs to, if any
};

struct DevItem {
    QString id;
    QString name;
    DevKind kind = DevKind::app;
    std::optional<QString> appPath;
    QVector<DevProc> procs;
    double gpu = 0;

    double watts() const;
    double ramMB() const;  // the memory total that orders items
    double cpu() const;
    int stoppedCount() const;
    // Tab, GPU and plug-in helpers of a browser: what "Hibernate" stops.
    QVector<DevProc> frozenTargets() const;
    bool tabsHibernated() const;
    // At least one process, and all stopped, or some paused by Vorla: what
    // Vorla stopped always has a way back, whoever continued a part of it.
    bool paused() const;
    bool frozen() const { return paused() || tabsHibernated(); }
    QVector<DevProc> stoppedProcs() const;
    // What a resume continues: the stopped processes and those Vorla paused.
    QVector<DevProc> resumeTargets() const;
};

struct HibernatedItem {
    QString id;
    QString name;
    QString kind;  // "emu" or "app"
    std::optional<QString> appPath;
    std::optional<QString> avd;
    std::optional<QString> emulatorPath;
    QDateTime date;
};

namespace DevStore {
// Compact JSON array; absent optionals are left out, never null. A record's
// date is "time": Unix seconds, with fractions.
QByteArray encodeHibernated(const QVector<HibernatedItem>& list);
// None when the data is not such an array or any record is malformed. Records
// of earlier versions carry "date" instead, seconds since 2001-01-01 00:00:00
// UTC; `older` tells whether any record was such, so the list is stored again
// in today's form once.
std::optional<QVector<HibernatedItem>> decodeHibernated(const QByteArray& data, bool* older = nullptr);

// "123:node" per entry, in the map's order.
QStringList encodeFrozen(const QHash<qint32, QString>& frozen);
struct FrozenEntry {
    qint32 pid = 0;
    QString name;  // may itself hold colons
};
// Entries whose text before the first colon is no decimal pid of 2 or more are skipped.
QVector<FrozenEntry> decodeFrozen(const QStringList& entries);
}  // namespace DevStore
