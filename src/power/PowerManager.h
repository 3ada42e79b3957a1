#pragma once
// Keep awake, lid-closed mode and the system sleep settings: the one power
// service of the application.
//
// Keep awake holds two logind block locks ("idle" and "sleep") and, when the
// display is to stay on too, the screen saver's lock. `holding` is true only
// while the logind locks are really held; when none could be taken,
// `lockProblem` says so and the locks are asked for again every 30 s.
//
// Every field below that views read is "published": `willChange` is emitted
// just before it changes. Main thread only.

#include "platform/Async.h"
#include "platform/Inhibitors.h"
#include "power/Pmset.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>
#include <optional>

class Store;

class PowerManager : public QObject {
    Q_OBJECT
public:
    // On which power source keep awake may hold. The labels are the stored and shown texts.
    enum class Scope { both, battery, ac };
    static QString scopeLabel(Scope scope);   // "Battery & AC power", "Battery only", "AC power only"
    static std::optional<Scope> scopeFrom(const QString& label);
    static QVector<Scope> allScopes() { return {Scope::both, Scope::battery, Scope::ac}; }

    // The sleep settings of one power source, in minutes; 0 = never.
    using PowerProfile = ::PowerProfile;

    // One process that prevents sleep.
    struct SleepHolder {
        QUuid id;          // new for every reading
        qint32 pid = 0;
        QString process;
        QString kind;      // "Idle sleep", "System sleep", "Display sleep"
        QString reason;
        // The process's start time (clock ticks after boot, /proc/<pid>/stat)
        // when it was read; 0 when unknown. An ended holder is never confused
        // with a new process that reuses its pid.
        quint64 startTime = 0;
    };

    // The duration presets, in order; no seconds: no limit ("Forever").
    struct Duration {
        QString label;
        std::optional<double> seconds;
    };
    static const QVector<Duration>& durations();
    // Why no sleep lock was granted, as one sentence.
    static QString lockProblemText(InhibitFailure failure);
    // Keep awake is on but holds no lock, so the machine may sleep.
    bool notKeptAwake() const { return active && lockProblem.has_value(); }
    // A holder Vorla may end: "systemd-inhibit" (and "caffeinate" where installed).
    static bool canEnd(const SleepHolder& holder);

    using Clock = std::function<QDateTime()>;
    // One run of a command-line tool (argument list, no shell).
    struct RunResult {
        bool started = false;
        int exitCode = -1;
        QString out;
        QString err;
    };
    using Runner = std::function<QCoro::Task<RunResult>(QString program, QStringList args, int timeoutMs)>;
    // Runs `program` (found on PATH) with a time limit; a program that outlives it is killed.
    static QCoro::Task<RunResult> runProgram(QString program, QStringList args, int timeoutMs);
    struct Options {
        Clock clock;                      // default: the current time
        Store* store = nullptr;           // default: Store::shared()
        std::shared_ptr<Inhibitors> inhibitors;   // default: the machine's buses
        bool restore = true;              // bring back a stored session
        QString pmset;                    // default: vorla-pmset beside the application
        Runner runner;                    // default: runProgram
        bool lidControl = true;           // start, stop and the end date may switch lid-closed mode
        bool readAtStart = true;          // read the power state at creation
        // Whether a charger is online (default: /sys/class/power_supply); none:
        // the power source is not watched.
        std::function<bool()> onAC;
    };

    static PowerManager& shared();
    // A manager of its own (tests); `shared()` uses the defaults.
    explicit PowerManager(Options options, QObject* parent = nullptr);
    ~PowerManager() override;

    // ---- published
    bool active = false;
    std::optional<QDateTime> endDate;
    std::optional<QDateTime> startDate;
    std::optional<double> remaining;   // seconds; none while off or without a limit
    bool holding = false;
    bool lidActive = false;
    QVector<SleepHolder> holders;
    bool busy = false;
    std::optional<QString> message;
    // Why keep awake is on but holds nothing: no lock could be taken (one of
    // lockProblemText's sentences). Not a scope pause.
    std::optional<QString> lockProblem;
    // The last reading of the sleep holders worked; false: `holders` is empty
    // because nothing could be read, not because nothing holds sleep off.
    bool holdersRead = true;
    // The last reading gave the display-off times; false: this desktop keeps
    // its own, which Vorla can neither read nor change.
    bool displaySleepKnown = true;
    PowerProfile battery;
    PowerProfile ac;
    bool lowBattery = false;
    bool lowAC = false;
    bool settingsDirty = false;
    bool lidSafetyRevert = false;

    // ---- stored choices (each setter stores its key)
    std::optional<double> duration() const { return m_duration; }
    bool keepDisplay() const { return m_keepDisplay; }
    void setKeepDisplay(bool on);
    Scope scope() const { return m_scope; }
    void setScope(Scope scope);
    int stopAtBattery() const { return m_stopAtBattery; }
    void setStopAtBattery(int percent);
    bool lidMode() const { return m_lidMode; }
    void setLidMode(bool on);
    // Stored under "power.lidByUs", so it survives a relaunch.
    bool lidByUs() const;

    // ---- keep-awake session
    void start();
    void stop(const std::optional<QString>& reason = std::nullopt);
    // Chooses the session length (none = no limit); while on, restarts the window from now.
    void setDuration(std::optional<double> seconds);
    // Moves the end of a limited session later; a session without a limit is left alone.
    void extend(double seconds);
    // The once-a-second check; also run after every change that can affect holding.
    void evaluate();

    // Lid-closed mode: a transient unit of the user's systemd holding logind's
    // lid-switch lock, ended by itself after the revert delay. Publishes its
    // outcome in `message` and reads the state again.
    QCoro::Task<void> setLid(bool on);
    // The revert delay for a session ending at `end`: the whole seconds left,
    // at least 60, plus 5.
    static qint64 revertDelay(const QDateTime& now, const QDateTime& end);
    static constexpr int kLidWaitMs = 2000;

    // ---- system sleep settings
    // The user's edits of the four settings fields; they stay on screen
    // (settingsDirty) until applied or reloaded.
    void editSettings(const PowerProfile& battery, const PowerProfile& ac, bool lowBattery, bool lowAC);
    // Drops the edits and reads the machine's values again.
    void reloadSettings();
    // Sets both sources' values through vorla-pmset; publishes the outcome in
    // `message` and reads the state again.
    QCoro::Task<void> applySettings();
    // Low Power Mode has one switch on this system: when the source changes,
    // the applied wish of the new source is set again.
    void checkPowerSource();
    // `busy` ends by itself after this long, with the failure text.
    static constexpr double kBusyLimitSeconds = 120;
    void checkBusyLimit();

    // ---- power state and sleep holders
    // Reads lid-closed mode, the sleep holders and (unless settingsDirty) the
    // sleep settings in the background; returns at once.
    void refresh();
    struct CustomSettings {
        PowerProfile battery;
        PowerProfile ac;
        bool lowBattery = false;
        bool lowAC = false;
        // False when the sections carry no display-off line: the desktop keeps its own.
        bool displayKnown = true;
    };
    static CustomSettings parseCustom(const QString& text);
    static QVector<SleepHolder> parseHolders(const QString& text);
    // Ends a holder that can be ended ("systemd-inhibit", "caffeinate"), when
    // its pid still names the process that was read; reads again 0.5 s later.
    void killHolder(const SleepHolder& holder);
    // Visible Power views: while any is shown the state is read every 8 s.
    void beginWatching();
    void endWatching();
    int watchers() const { return m_watchers; }
    // A process's start time from /proc/<pid>/stat; 0 when it is gone.
    static quint64 processStartTime(qint32 pid, const QString& procRoot = QStringLiteral("/proc"));

    // Locks held right now (logind locks and the display lock).
    int assertionCount() const;
    // True while a lock request is on its way.
    bool requestPending() const { return m_requestInFlight; }
    // Background work still running (tests wait on it).
    int pendingTasks() const { return m_tasks.count(); }

    static constexpr const char* kWho = "Vorla";
    static constexpr double kRetrySeconds = 30;

signals:
    void willChange();   // emitted just before a published field changes
    void changed();      // emitted after it changed
    // A session that was on ended with a reason: the "awake" push alert's body.
    void sessionEnded(const QString& reason);

private:
    QDateTime now() const { return m_clock(); }
    template <typename T>
    void publish(T& field, const T& value) {
        if (field == value) return;
        emit willChange();
        field = value;
        emit changed();
    }
    void persist();
    void armTimer();
    void setHolding(bool on);
    void reconcileLocks();
    void releaseLocks();
    QCoro::Task<void> takeLocks(bool withDisplay);
    QCoro::Task<void> takeDisplayLock();
    Store& store() const;
    int beginBusy(const QString& failure);
    void endBusy(int token);

    Clock m_clock;
    Store* m_store = nullptr;
    std::shared_ptr<Inhibitors> m_inhibitors;
    Async::Tasks m_tasks;
    QTimer* m_timer = nullptr;
    QTimer* m_slow = nullptr;
    int m_watchers = 0;
    QString m_pmset;
    Runner m_runner;
    bool m_lidControl = true;
    // Vorla's lid units; `error` says why they could not be listed.
    struct LidUnits {
        QStringList units;
        QString error;
    };
    QCoro::Task<LidUnits> lidUnits();
    void followEndDate();
    QCoro::Task<void> refreshTask();

    std::optional<double> m_duration;
    bool m_keepDisplay = false;
    Scope m_scope = Scope::both;
    int m_stopAtBattery = 10;
    bool m_lidMode = false;

    // What evaluate wants, and what is held.
    bool m_wantHold = false;
    std::vector<InhibitorFd> m_fds;
    std::optional<uint> m_displayCookie;
    bool m_requestInFlight = false;
    std::optional<QDateTime> m_lastFailure;
    bool m_destroying = false;

    // The running administrator command: its token, start and failure text.
    int m_busyToken = 0;
    std::optional<QDateTime> m_busySince;
    QString m_busyFailure;
    QTimer* m_busyTimer = nullptr;
    std::function<bool()> m_onAC;
    std::optional<bool> m_lastOnAC;
    QTimer* m_sourceTimer = nullptr;
};
