#pragma once
// Developer mode's manager: finds developer workloads and pauses, hibernates,
// quits and wakes them. Observed by the overview popover, the Developer popup
// and page, and the remote control. Main thread only, but for the sampler,
// which one scan at a time uses off the main thread.

#include "devmode/DevSampler.h"
#include "devmode/DevTypes.h"
#include "platform/Async.h"
#include "platform/ProcessSignals.h"
#include "platform/Records.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <utility>
#include <memory>

class Defaults;
class DesktopEntries;
class QFileSystemWatcher;

class DevManager : public QObject {
    Q_OBJECT
public:
    // Where a manager reads the machine and how it tells the time. The shared
    // manager uses the real machine; tests give fixture trees and a fake clock.
    struct Options {
        QString procRoot = QStringLiteral("/proc");
        QString sysRoot = QStringLiteral("/sys");
        std::function<QDateTime()> now;  // empty: the wall clock
        // The Android SDK to look in; empty: $ANDROID_SDK_ROOT, else ~/Android/Sdk.
        QString androidSdk;
        // Polite quit through the item's windows; empty: none (SIGTERM instead).
        // Answers whether some window was asked to close.
        std::function<bool(const QSet<qint32>& pids)> closeWindows;
        // Opens a desktop entry or executable; answers whether it started.
        std::function<bool(const QString& appPath)> open;
        // The per-process GPU shares of the metrics store; empty: none.
        std::function<QVector<IOProc>()> gpuProcs;
        // Where the desktop entries live; empty: the XDG data folders.
        QStringList desktopDirs;
        // For fixture trees: whose processes are ours and which pid is Vorla.
        std::optional<quint32> uid;
        std::optional<qint32> selfPid;
        // Set, signals are checked against `procRoot` and then handed here
        // instead of the kernel (a fixture's pids are no real processes).
        std::function<bool(qint32 pid, int sig)> deliver;
    };

    // Its choices and records live in `settings` ("dev.*").
    DevManager(Defaults& settings, Options options, QObject* parent = nullptr);
    ~DevManager() override;

    // Published state; `changed()` follows every change.
    QVector<DevItem> items;
    QVector<HibernatedItem> hibernated;
    bool scanned = false;
    QHash<QString, QDateTime> quitAsked;
    std::optional<QString> message;
    bool busy = false;
    std::optional<QDateTime> resumeAt;

    DevMode mode() const { return m_mode; }
    void setMode(DevMode mode);  // writes "dev.mode", even when unchanged
    int resumeAfter() const { return m_resumeAfter; }
    void setResumeAfter(int minutes);  // writes "dev.resume"
    QSet<QString> excluded() const { return m_excluded; }
    void setExcluded(const QSet<QString>& ids);  // writes "dev.excluded"
    // Processes this run stopped and has not continued, pid -> name.
    const QHash<qint32, QString>& frozen() const { return m_frozen; }

    double totalRAM() const;
    QVector<DevItem> includedItems() const;
    bool anyFrozenOrHibernated() const;

    // Scan loop.
    void beginWatching();
    void endWatching();
    int watchers() const { return m_watchers; }
    bool scanning() const { return m_scanning; }
    int tick() const { return m_tick; }
    bool timerActive() const { return m_timer != nullptr; }
    void scan();
    void saveHib();

    // Tools.
    // Runs a tool off the main thread; co_await the answer (its standard output).
    QFuture<QString> run(const QString& path, const QStringList& arguments);
    struct EmulatorInfo {
        std::optional<QString> avd, emulator, adb;
    };
    QCoro::Task<EmulatorInfo> emulatorInfo(DevItem item);
    static EmulatorInfo emulatorInfoOf(const DevItem& item);

    // Actions on one item. Every signal, and every request to close a window,
    // goes through the safe path: it reaches only the process that was
    // sampled, and never the desktop or Vorla. Each answers whether it did
    // something: a signal delivered, a window asked to close, a tool started.
    int signal(const QVector<DevProc>& procs, int sig);  // how many were delivered
    bool pause(const DevItem& item);                     // SIGSTOP to every process, then a scan
    void wake(const DevItem& item);
    QCoro::Task<bool> hibernate(DevItem item);
    void remember(const HibernatedItem& record);
    QCoro::Task<bool> quit(DevItem item);
    bool terminateApp(const DevItem& item);
    void forceQuit(const DevItem& item);
    QCoro::Task<void> wake(HibernatedItem record);
    void forget(const QString& id);  // drops a hibernated record

    // All items. The confirmation's texts in English: the view shows `title`,
    // then `lines` (names from the machine, shown verbatim), a blank line and
    // `sentence`, with the buttons `button` (the default) and "Cancel";
    // title, sentence and buttons go through the translation.
    struct PowerDownText {
        QString title, lines, sentence, button;
    };
    static PowerDownText powerDownText(const QVector<DevItem>& list, DevMode mode);
    static QString doneMessage(int n, DevMode mode);  // "Done: 1 item paused."
    // Answers whether the user chose `button`: at once, or later through the
    // future (a confirmation shown inside a popover, which must stay open).
    using Confirm = std::function<bool(const PowerDownText&)>;
    using Ask = std::function<QFuture<bool>(const PowerDownText&)>;
    QCoro::Task<void> powerDownAll(Confirm confirm);
    QCoro::Task<void> powerDownAll(Ask ask);
    QCoro::Task<void> wakeAll();
    void resumeAll();
    void armResume();
    bool resumeArmed() const { return m_resumeTimer != nullptr; }
    void housekeeping();

    // Launch and quit clean-ups.
    void resumeLeftovers();
    void releaseAllForQuit();
    // Operations still running (tests wait on this).
    int pendingTasks() const { return m_tasks.count(); }

    // The pause inside `quit` and before the scan after `forceQuit`, in ms.
    int settleMs = 800;
    // How long "Hibernate all" waits for the apps it asked to quit, in ms.
    int quitWaitMs = 5000;
    // Between the scans while someone watches.
    int scanEveryMs = 3000;

signals:
    void changed();

private:
    QDateTime now() const;
    void writeFrozen();
    void publish(QVector<DevItem> list);
    // Whether an item's processes started after `when`: a program opened
    // again, not one still on its way out.
    bool startedAfter(const DevItem& item, const QDateTime& when) const;
    struct ScanResult {
        QVector<DevItem> items;
        std::shared_ptr<const DesktopEntries> apps;
        std::optional<qint64> bootTime;
    };
    // The background half of a scan: sample, then group.
    struct ScanJob {
        std::shared_ptr<DevSampler> sampler;
        std::shared_ptr<const DesktopEntries> apps;
        bool reload = false;
        QStringList dirs;
        QString procRoot;
        ScanResult operator()() const;
    };
    ScanJob scanJob();
    QCoro::Task<void> scanTask();
    QCoro::Task<void> settle();
    // Whether a process of the item still runs (the one sampled, not a reuse of its pid).
    bool anyRunning(const DevItem& item) const;
    // Waits up to `quitWaitMs` for the items to end; answers those that still run.
    QCoro::Task<QVector<DevItem>> stillRunning(QVector<DevItem> asked);
    // Quit's first step: signals sent, or the tool that ends the item started.
    struct QuitStep {
        QFuture<QString> tool;
        bool asked = false;
    };
    QuitStep quitStep(const DevItem& item);
    static QString wakingMessage(const QString& name);
    static void launchEmulator(const QString& emulator, const QString& avd);
    ProcessSignals::Refusal checkTarget(const DevProc& p, std::optional<qint32> sameSession = std::nullopt) const;
    bool sendChecked(const DevProc& p, int sig, std::optional<qint32> sameSession = std::nullopt);
    // Continues the stopped wrappers above a process that was just continued.
    void continueWrappers(const DevProc& p);
    // Forgets the stopped processes that ended or whose pid names another process now.
    void dropEndedFrozen();
    int sendEach(const QVector<DevProc>& procs, int sig);
    void setMessage(const QString& text);
    void watchAppFolders(const QStringList& folders);

    Defaults& m_settings;
    Options m_options;
    std::shared_ptr<DevSampler> m_sampler;
    std::shared_ptr<const DesktopEntries> m_apps;
    bool m_appsStale = false;
    QFileSystemWatcher* m_appWatcher = nullptr;
    std::optional<qint64> m_bootTime;      // seconds since the epoch, from the last scan
    QHash<qint32, quint64> m_frozenStart;  // start times of `m_frozen`'s processes
    Async::Tasks m_tasks;
    DevMode m_mode = DevMode::hibernate;
    int m_resumeAfter = 0;
    QSet<QString> m_excluded;
    QHash<qint32, QString> m_frozen;
    int m_watchers = 0;
    bool m_scanning = false;
    int m_tick = 0;
    QTimer* m_timer = nullptr;
    QTimer* m_resumeTimer = nullptr;
};
