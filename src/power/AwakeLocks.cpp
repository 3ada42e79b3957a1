#include "power/AwakeLocks.h"

#include "platform/Log.h"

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
QCoro::Task<std::optional<uint>> askDisplayLock(const std::shared_ptr<Inhibitors>& inhibitors) {
    return inhibitors->inhibitDisplay(QStringLiteral("Vorla"), QStringLiteral("Vorla keep display on"));
}
}  // namespace

AwakeLocks::AwakeLocks(PowerPublisher& publish, Async::Tasks& tasks, Clock clock, std::shared_ptr<Inhibitors> inhibitors)
    : m_publish(publish), m_tasks(tasks), m_clock(std::move(clock)), m_inhibitors(std::move(inhibitors)) {}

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
    reconcile();
}

void AwakeLocks::setDisplay(bool on) {
    m_wantDisplay = on;
    reconcile();
}

int AwakeLocks::count() const { return int(m_fds.size()) + (m_displayCookie ? 1 : 0); }

void AwakeLocks::shutdown() {
    m_shutDown = true;
    m_wantHold = false;
}

void AwakeLocks::release() {
    m_fds.clear();   // closing the descriptors ends the logind locks
    if (m_displayCookie) m_inhibitors->uninhibitDisplay(*m_displayCookie);
    m_displayCookie.reset();
}

bool AwakeLocks::retryDue() const {
    return !m_lastFailure || m_lastFailure->msecsTo(now()) >= qint64(kRetrySeconds * 1000);
}

// Brings the held locks in line with what is wanted. At most one request is
// on its way; its end calls this again.
void AwakeLocks::reconcile() {
    if (m_requestInFlight || m_shutDown) return;
    if (!m_wantHold) {
        release();
        m_lastFailure.reset();
        m_publish.set(m_state.holding, false);
        m_publish.set(m_state.lockProblem, std::nullopt);
        return;
    }
    if (!m_fds.empty()) {
        if (!m_wantDisplay && m_displayCookie) {
            m_inhibitors->uninhibitDisplay(*m_displayCookie);
            m_displayCookie.reset();
        } else if (m_wantDisplay && !m_displayCookie && retryDue()) {
            takeDisplayLock();
        }
        return;
    }
    if (!retryDue()) return;
    takeLocks(m_wantDisplay);
}

QCoro::Task<void> AwakeLocks::takeLocks(bool withDisplay) {
    const Async::Tasks::Running running(m_tasks);
    m_requestInFlight = true;
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    std::vector<InhibitorFd> got;
    InhibitFailure failure = InhibitFailure::none;
    for (const int which : {0, 1}) {
        Inhibitors::Lock lock = co_await askLock(inhibitors, which);
        if (lock.fd) got.push_back(std::move(*lock.fd));
        else if (failure == InhibitFailure::none) failure = lock.failure;
    }
    std::optional<uint> cookie;
    if (withDisplay && !got.empty())
        cookie = co_await askDisplayLock(inhibitors);
    m_requestInFlight = false;

    if (m_shutDown || !m_wantHold) {
        // Stopped while the request was on its way: the locks go at once.
        if (cookie) inhibitors->uninhibitDisplay(*cookie);
        got.clear();
        reconcile();
        co_return;
    }
    if (got.empty()) {
        qCDebug(lcPower) << "keep awake: no sleep lock could be taken";
        m_lastFailure = now();
        m_publish.set(m_state.holding, false);
        m_publish.set(m_state.lockProblem, problemText(failure));
        co_return;
    }
    m_fds = std::move(got);
    m_displayCookie = cookie;
    if (withDisplay && !cookie) m_lastFailure = now();   // the display lock alone is asked for again later
    else m_lastFailure.reset();
    m_publish.set(m_state.lockProblem, std::nullopt);
    m_publish.set(m_state.holding, true);
    reconcile();
}

QCoro::Task<void> AwakeLocks::takeDisplayLock() {
    const Async::Tasks::Running running(m_tasks);
    m_requestInFlight = true;
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    const auto cookie =
        co_await askDisplayLock(inhibitors);
    m_requestInFlight = false;
    if (cookie && (m_shutDown || !m_wantHold || !m_wantDisplay || m_fds.empty())) {
        inhibitors->uninhibitDisplay(*cookie);
    } else if (cookie) {
        m_displayCookie = cookie;
    } else {
        m_lastFailure = now();
    }
    reconcile();
}
