#pragma once
// The locks that keep the machine awake: logind's "idle" and "sleep" block
// locks, and the desktop's own inhibition beside them. GNOME's and KDE's idle
// daemons blank the screen and suspend on their own timers, whatever logind
// holds, so while keep awake runs the desktop portal's inhibition is held too
// (suspend, and idle while the display is to stay on), or, on a desktop
// without the portal, the screen saver's lock while the display is to stay on.
//
// `setHold` and `setDisplay` say what should be held; the locks follow, with
// at most one request on its way (its answer brings them in line again).
// `holding` is true only while something that keeps the machine from
// sleeping is really held: logind's locks or the portal's inhibition.
// `asking` is true from the moment the locks are wanted until the first
// answer says whether they were granted: nothing is held then either. When
// neither could be had, `lockProblem` says why logind's were not granted, and
// they are asked for again every kRetrySeconds. A display lock that is
// refused alone is asked for again just as often, while the session goes on
// without it. Main thread only.

#include "platform/Async.h"
#include "platform/Inhibitors.h"
#include "power/PowerPublisher.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class InhibitPortal;

class AwakeLocks {
public:
    using Clock = std::function<QDateTime()>;
    static constexpr const char* kWho = "Vorla";
    static constexpr double kRetrySeconds = 30;

    struct State {
        bool holding = false;
        // Why the session holds nothing: no lock could be taken (one of
        // problemText's sentences). Not a pause by power source.
        std::optional<QString> lockProblem;
        // The locks are wanted and asked for; no answer has come yet.
        bool asking = false;
        bool operator==(const State&) const = default;
    };

    AwakeLocks(PowerPublisher& publish, Async::Tasks& tasks, Clock clock, std::shared_ptr<Inhibitors> inhibitors);
    ~AwakeLocks();
    AwakeLocks(const AwakeLocks&) = delete;
    AwakeLocks& operator=(const AwakeLocks&) = delete;

    const State& state() const { return m_state; }
    // Shows `state` as published (tests, the render tool); no lock is asked for.
    void setState(const State& state) { m_publish.set(m_state, state); }

    // Whether the sleep locks should be held now.
    void setHold(bool on);
    // Whether the display lock goes with them.
    void setDisplay(bool on);
    // Locks held right now (logind's locks and the desktop's inhibition).
    int count() const;
    // True while a lock request is on its way.
    bool requestPending() const { return m_requestInFlight; }
    // The owner goes away: nothing more is asked for, and locks that arrive
    // later are let go at once. Those held stay until release().
    void shutdown();
    void release();

    // Why no sleep lock was granted, as one sentence.
    static QString problemText(InhibitFailure failure);

private:
    QDateTime now() const { return m_clock(); }
    bool retryDue() const;
    void reconcile();
    // The desktop's inhibition is not, or not yet, what the display choice asks for.
    bool desktopStale() const { return m_desktopFor != m_wantDisplay; }
    bool desktopHeld() const;
    void publishHeld();
    void desktopLost();
    QCoro::Task<void> takeLocks(bool withDisplay);
    QCoro::Task<void> takeDesktopLock(bool withDisplay);

    PowerPublisher& m_publish;
    Async::Tasks& m_tasks;
    Clock m_clock;
    std::shared_ptr<Inhibitors> m_inhibitors;
    State m_state;

    bool m_wantHold = false;
    bool m_wantDisplay = false;
    std::vector<InhibitorFd> m_fds;
    InhibitFailure m_failure = InhibitFailure::none;  // why logind's locks were not granted last time
    std::unique_ptr<InhibitPortal> m_desktop;
    std::optional<bool> m_desktopFor;  // the display choice the desktop's inhibition was asked for
    bool m_requestInFlight = false;
    std::optional<QDateTime> m_lastFailure;
    bool m_shutDown = false;
};
