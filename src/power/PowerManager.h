#pragma once
// Keep awake, lid-closed mode and the system sleep settings: the one power
// service of the application, as the views, the remote actions and the app
// see it. Its jobs are parts of their own, which this class wires together:
//
//   KeepAwakeSession  the session, its window and stored choices
//   AwakeLocks        logind's sleep locks and the desktop's inhibition beside them
//   LidClosedMode     the systemd unit that holds the lid-switch lock
//   BusyToken         the administrator command on its way
//   SleepSettings     the sleep settings of both power sources
//   SleepHolders      the processes that keep the machine awake
//
// Every field below that views read is "published": `willChange` is emitted
// just before it changes and `changed` after; the parts publish through the
// same pair. Main thread only.

#include "platform/Async.h"
#include "platform/Inhibitors.h"
#include "platform/PowerBackend.h"
#include "power/AwakeLocks.h"
#include "power/BusyToken.h"
#include "power/KeepAwakeSession.h"
#include "power/LidClosedMode.h"
#include "power/PowerPublisher.h"
#include "power/SleepHolders.h"
#include "power/SleepSettings.h"
#include "power/ToolRun.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>

class Defaults;
class Store;

class PowerManager : public QObject {
    Q_OBJECT
public:
    // On which power source keep awake may hold. The labels are the stored and shown texts.
    using Scope = KeepAwakeSession::Scope;
    static QString scopeLabel(Scope scope) { return KeepAwakeSession::scopeLabel(scope); }
    static std::optional<Scope> scopeFrom(const QString& label) { return KeepAwakeSession::scopeFrom(label); }
    static QVector<Scope> allScopes() { return KeepAwakeSession::allScopes(); }

    // The sleep settings of one power source, in minutes; 0 = never.
    using PowerProfile = ::PowerProfile;
    // One process that prevents sleep.
    using SleepHolder = ::SleepHolder;

    // The duration presets, in order; no seconds: no limit ("Forever").
    using Duration = KeepAwakeSession::Duration;
    static const QVector<Duration>& durations() { return KeepAwakeSession::durations(); }
    // Why no sleep lock was granted, as one sentence.
    static QString lockProblemText(InhibitFailure failure) { return AwakeLocks::problemText(failure); }
    // The one truth of every view and of the phone: keep awake is on and
    // something that keeps the machine awake is held. Only then does a
    // countdown show.
    bool keptAwake() const { return active() && holding(); }
    // Keep awake is wanted but nothing holds the machine awake, so it may
    // sleep: the locks are still asked for (`asking`), could not be had
    // (`lockProblem`), or the scope pauses the session.
    bool notKeptAwake() const { return active() && !holding(); }
    // A holder Vorla may end: "systemd-inhibit" (and "caffeinate" where installed).
    static bool canEnd(const SleepHolder& holder) { return SleepHolders::canEnd(holder); }

    using Clock = std::function<QDateTime()>;
    // One run of a command-line tool (argument list, no shell).
    using RunResult = ToolResult;
    using Runner = ToolRunner;
    // Runs `program` (found on PATH) with a time limit; a program that outlives it is killed.
    static QCoro::Task<RunResult> runProgram(QString program, QStringList args, int timeoutMs) {
        return runTool(std::move(program), std::move(args), timeoutMs);
    }
    struct Options {
        Clock clock;                             // default: the current time
        std::shared_ptr<Inhibitors> inhibitors;  // default: the machine's buses
        bool restore = true;                     // bring back a stored session
        // Reads and sets the sleep settings and lists logind's locks;
        // default: the machine's, on the inhibitors' buses.
        std::shared_ptr<PowerBackend> backend;
        Runner runner;            // default: runProgram
        bool lidControl = true;   // start, stop and the end date may switch lid-closed mode
        bool readAtStart = true;  // read the power state at creation
        // Whether a charger is online (default: /sys/class/power_supply); none:
        // the power source is not watched.
        std::function<bool()> onAC;
    };

    // Keeps its choices in `settings` ("power.*") and reads the battery level
    // from `store`. The process's manager is built in app/.
    PowerManager(Defaults& settings, Store& store, Options options, QObject* parent = nullptr);
    ~PowerManager() override;

    // ---- published
    bool active() const { return m_session.state().active; }
    const std::optional<QDateTime>& endDate() const { return m_session.state().endDate; }
    const std::optional<QDateTime>& startDate() const { return m_session.state().startDate; }
    // Seconds; none while off or without a limit.
    const std::optional<double>& remaining() const { return m_session.state().remaining; }
    // Something that keeps the machine awake is really held: logind's locks
    // or the desktop portal's inhibition.
    bool holding() const { return m_locks.state().holding; }
    bool lidActive() const { return m_lid.state().lidActive; }
    const QVector<SleepHolder>& holders() const { return m_holders.state().holders; }
    bool busy() const { return m_busy.state().busy; }
    // The outcome line: the last thing a command or the session had to tell.
    const std::optional<QString>& message() const { return m_outcome.text(); }
    // Why keep awake is on but holds nothing: no lock could be taken (one of
    // lockProblemText's sentences), asked for again every kRetrySeconds. Not a scope pause.
    const std::optional<QString>& lockProblem() const { return m_locks.state().lockProblem; }
    // Keep awake is on and its locks are asked for; no answer has come yet.
    bool asking() const { return active() && m_locks.state().asking; }
    // The last reading of the sleep holders worked; false: `holders` is empty
    // because nothing could be read, not because nothing holds sleep off.
    bool holdersRead() const { return m_holders.state().holdersRead; }
    // The last reading gave the display-off times; false: this desktop keeps
    // its own, which Vorla can neither read nor change.
    bool displaySleepKnown() const { return m_settings.state().displaySleepKnown; }
    // The last reading gave the sleep times; false: they could not be read.
    bool sleepKnown() const { return m_settings.state().sleepKnown; }
    // The last reading gave the power profile; false: no Low Power Mode here.
    bool lowPowerKnown() const { return m_settings.state().lowPowerKnown; }
    // Applying a sleep time asks an administrator (the login manager's);
    // false: it is the desktop's own setting.
    bool sleepNeedsAdmin() const { return m_settings.state().sleepNeedsAdmin; }
    const PowerProfile& battery() const { return m_settings.state().battery; }
    const PowerProfile& ac() const { return m_settings.state().ac; }
    bool lowBattery() const { return m_settings.state().lowBattery; }
    bool lowAC() const { return m_settings.state().lowAC; }
    bool settingsDirty() const { return m_settings.state().settingsDirty; }
    // The unit holding lid-closed mode ends by itself.
    bool lidSafetyRevert() const { return m_lid.state().lidSafetyRevert; }

    // Every published field as one record.
    struct State : KeepAwakeSession::State,
                   AwakeLocks::State,
                   LidClosedMode::State,
                   SleepHolders::State,
                   BusyToken::State,
                   SleepSettings::State {
        std::optional<QString> message;
        bool operator==(const State&) const = default;
    };
    State state() const;
    // Shows `state` as one change (willChange, assign, changed); nothing when
    // it equals what is shown. For tests and the render tool, which show the
    // views in a chosen state: no session starts or ends, no lock is taken,
    // nothing is stored, started or applied.
    void setState(const State& state);
    // The same for the shown state as `edit` changes it:
    //     pm.setState([](PowerManager::State& s) { s.active = true; s.remaining = 5400; });
    template <typename Edit>
    requires std::invocable<Edit&, State&>
    void setState(Edit&& edit) {
        State s = state();
        edit(s);
        setState(s);
    }

    // ---- stored choices (each setter stores its key)
    std::optional<double> duration() const { return m_session.duration(); }
    bool keepDisplay() const { return m_session.keepDisplay(); }
    void setKeepDisplay(bool on);
    Scope scope() const { return m_session.scope(); }
    void setScope(Scope scope);
    int stopAtBattery() const { return m_session.stopAtBattery(); }
    void setStopAtBattery(int percent) { m_session.setStopAtBattery(percent); }
    bool lidMode() const { return m_lid.mode(); }
    void setLidMode(bool on) { m_lid.setMode(on); }
    // Stored under "power.lidByUs", so it survives a relaunch.
    bool lidByUs() const { return m_lid.byUs(); }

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
    QCoro::Task<void> setLid(bool on) { return m_lid.set(on); }
    // The revert delay for a session ending at `end`: the whole seconds left,
    // at least 60, plus 5.
    static qint64 revertDelay(const QDateTime& now, const QDateTime& end) {
        return LidClosedMode::revertDelay(now, end);
    }
    static constexpr int kLidWaitMs = LidClosedMode::kWaitMs;

    // ---- system sleep settings
    // The user's edits of the four settings fields; they stay on screen
    // (settingsDirty) until applied or reloaded.
    void editSettings(const PowerProfile& battery, const PowerProfile& ac, bool lowBattery, bool lowAC) {
        m_settings.edit(battery, ac, lowBattery, lowAC);
    }
    // Drops the edits and reads the machine's values again.
    void reloadSettings() { m_settings.reload(); }
    // Sets both sources' values through the power backend; publishes the outcome in
    // `message` and reads the state again.
    QCoro::Task<void> applySettings() { return m_settings.apply(); }
    // Low Power Mode has one switch on this system: when the source changes,
    // the applied wish of the new source is set again.
    void checkPowerSource() { m_settings.checkPowerSource(); }
    // `busy` ends by itself after this long, with the failure text.
    static constexpr double kBusyLimitSeconds = BusyToken::kLimitSeconds;
    void checkBusyLimit() { m_busy.checkLimit(); }

    // ---- power state and sleep holders
    // Reads lid-closed mode, the sleep holders and (unless settingsDirty) the
    // sleep settings in the background; returns at once.
    void refresh();
    // Ends a holder that can be ended ("systemd-inhibit", "caffeinate"), when
    // its pid still names the process that was read; reads again 0.5 s later.
    void killHolder(const SleepHolder& holder) { m_holders.end(holder); }
    // Visible Power views: while any is shown the state is read every 8 s.
    void beginWatching();
    void endWatching();
    int watchers() const { return m_watchers; }
    // A process's start time from /proc/<pid>/stat; 0 when it is gone.
    static quint64 processStartTime(qint32 pid, const QString& procRoot = QStringLiteral("/proc")) {
        return SleepHolders::processStartTime(pid, procRoot);
    }

    // Locks held right now (logind's locks and the desktop's inhibition).
    int assertionCount() const { return m_locks.count(); }
    // True while a lock request is on its way.
    bool requestPending() const { return m_locks.requestPending(); }
    // Background work still running (tests wait on it).
    int pendingTasks() const { return m_tasks.count(); }

    static constexpr const char* kWho = AwakeLocks::kWho;
    static constexpr double kRetrySeconds = AwakeLocks::kRetrySeconds;

signals:
    void willChange();  // emitted just before a published field changes
    void changed();     // emitted after it changed
    // A session that was on ended with a reason: the "awake" push alert's body.
    void sessionEnded(const QString& reason);

private:
    QCoro::Task<void> refreshTask();

    // What the parts share: the time, the tools, the buses, and the count of
    // their background work (the destructor waits for it).
    Clock m_clock;
    std::shared_ptr<Inhibitors> m_inhibitors;
    std::shared_ptr<PowerBackend> m_backend;
    Runner m_runner;
    Async::Tasks m_tasks;
    PowerPublisher m_publish;
    OutcomeLine m_outcome;
    BusyToken m_busy;
    AwakeLocks m_locks;
    KeepAwakeSession m_session;
    LidClosedMode m_lid;
    SleepSettings m_settings;
    SleepHolders m_holders;
    QTimer m_slow;
    int m_watchers = 0;
};
