#include "power/AwakeLocks.h"

#include "platform/Log.h"
#include "platform/wayland/InhibitPortal.h"

namespace {
// Outside the coroutines: GCC 12 mishandles temporaries with destructors
// inside a co_await expression, so every call with made-up arguments is built here.
QCoro::Task<Inhibitors::Lock> askLock(const std::shared_ptr<Inhibitors>& inhibitors, int which) {
    if (which == 0)
        return inhibitors->tryInhibit(QStringLiteral("idle"), QString::fromLatin1(AwakeLocks::kWho),
                                      QStringLiteral("Vorla keep awake"));
    return inhibitors->tryInhibit(QStringLiteral("sleep"), QString::fromLatin1(AwakeLocks::kWho),
                                  QStringLiteral("Vorla keep awake (AC)"));
}
QCoro::Task<InhibitPortal::Held> askDesktop(InhibitPortal& desktop, bool withDisplay) {
    return desktop.hold(withDisplay);
}
}  // namespace

AwakeLocks::AwakeLocks(PowerPublisher& publish, Async::Tasks& tasks, Clock clock,
                       std::shared_ptr<Inhibitors> inhibitors)
    : m_publish(publish),
      m_tasks(tasks),
      m_clock(std::move(clock)),
      m_inhibitors(std::move(inhibitors)),
      m_desktop(std::make_unique<InhibitPortal>(m_inhibitors->session())) {
    QObject::connect(m_desktop.get(), &InhibitPortal::lost, m_desktop.get(), [this] { desktopLost(); });
}

AwakeLocks::~AwakeLocks() { release(); }

QString AwakeLocks::problemText(InhibitFailure failure) {
    switch (failure) {
    case InhibitFailure::noBus: return QString::fromUtf8("There is no system bus to ask for the sleep locks.");
    case InhibitFailure::noService: return QString::fromUtf8("The login manager (systemd-logind) is not running.");
    case InhibitFailure::noAnswer:
        return QString::fromUtf8("The login manager did not answer the request for the sleep locks.");
    case InhibitFailure::none:
    case InhibitFailure::refused: break;
    }
    return QString::fromUtf8("The login manager refused the sleep locks.");
}

void AwakeLocks::setHold(bool on) {
    m_wantHold = on;
    // Wanted and neither held nor refused yet: asking, until the answer comes.
    if (on && !m_shutDown && !m_state.holding && !m_state.lockProblem) m_publish.set(m_state.asking, true);
    reconcile();
}

void AwakeLocks::setDisplay(bool on) {
    m_wantDisplay = on;
    reconcile();
}

int AwakeLocks::count() const { return int(m_fds.size()) + (m_desktop->held() != InhibitPortal::Held::none ? 1 : 0); }

bool AwakeLocks::desktopHeld() const { return m_desktop->held() != InhibitPortal::Held::none; }

void AwakeLocks::shutdown() {
    m_shutDown = true;
    m_wantHold = false;
}

void AwakeLocks::release() {
    m_fds.clear();  // closing the descriptors ends the logind locks
    m_desktop->release();
    m_desktopFor.reset();
}

bool AwakeLocks::retryDue() const {
    return !m_lastFailure || m_lastFailure->msecsTo(now()) >= qint64(kRetrySeconds * 1000);
}

// What is held keeps the machine awake when logind's locks are held, or the
// portal's inhibition, which always includes suspend. The screen saver's lock
// alone keeps only the display on.
void AwakeLocks::publishHeld() {
    const bool holding = !m_fds.empty() || m_desktop->held() == InhibitPortal::Held::portal;
    m_publish.change([&] {
        m_publish.set(m_state.holding, holding);
        m_publish.set(m_state.lockProblem, holding ? std::nullopt : std::optional<QString>(problemText(m_failure)));
        m_publish.set(m_state.asking, false);
    });
}

// The desktop ended the inhibition it had granted: asked for again after the
// retry interval, as a refused one is.
void AwakeLocks::desktopLost() {
    m_desktopFor.reset();
    m_lastFailure = now();
    if (m_wantHold && !m_requestInFlight) publishHeld();
}

// Brings the held locks in line with what is wanted. At most one request is
// on its way; its end calls this again.
void AwakeLocks::reconcile() {
    if (m_requestInFlight || m_shutDown) return;
    if (!m_wantHold) {
        release();
        m_lastFailure.reset();
        m_failure = InhibitFailure::none;
        m_publish.change([&] {
            m_publish.set(m_state.holding, false);
            m_publish.set(m_state.lockProblem, std::nullopt);
            m_publish.set(m_state.asking, false);
        });
        return;
    }
    if (m_fds.empty() && retryDue()) {
        takeLocks(m_wantDisplay);
        return;
    }
    // Another display choice needs another inhibition at once; one that ended
    // is asked for again after the retry interval, and so is a display lock
    // that was refused. Without the display, none may simply mean that this
    // desktop has no portal: logind's sleep lock covers that.
    if (desktopStale()) {
        if (m_desktopFor || retryDue()) takeDesktopLock(m_wantDisplay);
    } else if (!desktopHeld() && m_wantDisplay && retryDue()) {
        takeDesktopLock(m_wantDisplay);
    }
}

QCoro::Task<void> AwakeLocks::takeLocks(bool withDisplay) {
    const Async::Tasks::Running running(m_tasks);
    m_requestInFlight = true;
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    std::vector<InhibitorFd> got;
    InhibitFailure failure = InhibitFailure::none;
    for (const int which : {0, 1}) {
        Inhibitors::Lock lock = co_await askLock(inhibitors, which);
        if (lock.fd)
            got.push_back(std::move(*lock.fd));
        else if (failure == InhibitFailure::none)
            failure = lock.failure;
    }
    // The desktop's inhibition is asked for with them, unless it already is what is wanted.
    const bool askDesktopToo = desktopStale() || !desktopHeld();
    InhibitPortal::Held desktop = m_desktop->held();
    if (askDesktopToo) desktop = co_await askDesktop(*m_desktop, withDisplay);
    m_requestInFlight = false;

    if (m_shutDown || !m_wantHold) {
        // Stopped while the request was on its way: the locks go at once.
        got.clear();
        m_desktop->release();
        m_desktopFor.reset();
        reconcile();
        co_return;
    }
    if (askDesktopToo) m_desktopFor = withDisplay;
    m_fds = std::move(got);
    m_failure = m_fds.empty() ? failure : InhibitFailure::none;
    if (m_fds.empty()) qCDebug(lcPower) << "keep awake: no sleep lock of logind could be taken";
    // What was refused is asked for again later: logind's locks, or the display lock alone.
    if (m_fds.empty() || (withDisplay && desktop == InhibitPortal::Held::none))
        m_lastFailure = now();
    else
        m_lastFailure.reset();
    publishHeld();
    reconcile();
}

QCoro::Task<void> AwakeLocks::takeDesktopLock(bool withDisplay) {
    const Async::Tasks::Running running(m_tasks);
    m_requestInFlight = true;
    const InhibitPortal::Held desktop = co_await askDesktop(*m_desktop, withDisplay);
    m_requestInFlight = false;
    if (m_shutDown || !m_wantHold) {
        m_desktop->release();
        m_desktopFor.reset();
    } else {
        m_desktopFor = withDisplay;
        if (withDisplay && desktop == InhibitPortal::Held::none) m_lastFailure = now();
        publishHeld();
    }
    reconcile();
}
