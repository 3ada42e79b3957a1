#include "platform/wayland/PortalLink.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/wayland/PortalInput.h"
#include "platform/wayland/PortalScreenSource.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>

// The running session's input, shared with every sink handed out.
struct PortalLink::Inputs {
    QMutex lock;
    std::shared_ptr<PortalInput> current;
    std::function<bool()> locked;

    std::shared_ptr<PortalInput> get() {
        QMutexLocker g(&lock);
        return current;
    }
    void set(std::shared_ptr<PortalInput> input) {
        QMutexLocker g(&lock);
        if (current) current->stop();
        current = std::move(input);
        if (current) current->setLocked(locked);
    }
};

namespace {

QString closedText() {
    PortalSession::Result r;
    r.outcome = PortalSession::Outcome::closed;
    return r.problemText();
}

class RelaySink : public InputSink {
public:
    explicit RelaySink(std::shared_ptr<void> inputs, std::function<std::shared_ptr<PortalInput>()> get,
                       std::function<void(std::function<bool()>)> setLocked)
        : m_keep(std::move(inputs)), m_get(std::move(get)), m_setLocked(std::move(setLocked)) {}
    void setLocked(std::function<bool()> locked) override { m_setLocked(std::move(locked)); }
    void handle(const InputEvent& event) override {
        if (const std::shared_ptr<PortalInput> input = m_get()) input->handle(event);
    }
    void releaseAll() override {
        if (const std::shared_ptr<PortalInput> input = m_get()) input->releaseAll();
    }

private:
    std::shared_ptr<void> m_keep;
    std::function<std::shared_ptr<PortalInput>()> m_get;
    std::function<void(std::function<bool()>)> m_setLocked;
};

PortalLink* sharedLink = nullptr;

}  // namespace

PortalLink& PortalLink::shared() {
    if (!sharedLink) {
        Options o;
        o.loadToken = [] { return Defaults::shared().text(Settings::Key::RemoteScreenRestoreToken); };
        o.saveToken = [](const QString& token) {
            Defaults::shared().set(Settings::Key::RemoteScreenRestoreToken, token);
        };
        sharedLink = new PortalLink(o, QCoreApplication::instance());
    }
    return *sharedLink;
}

PortalLink::PortalLink(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_inputs(std::make_shared<Inputs>()) {}

PortalLink::~PortalLink() {
    if (this == sharedLink) sharedLink = nullptr;
    m_inputs->set(nullptr);
    if (m_session) {
        m_session->close();
        m_session->deleteLater();
    }
}

void PortalLink::acquire() {
    // Counted now: a session that starts meanwhile is kept for this capture.
    ++m_users;
    QMetaObject::invokeMethod(this, [this] {
        const Phase phase = state().phase;
        if (m_users > 0 && (phase == Phase::idle || phase == Phase::ended)) startSession();
    }, Qt::QueuedConnection);
}

void PortalLink::release() {
    int users = m_users.load();
    while (users > 0 && !m_users.compare_exchange_weak(users, users - 1)) {
    }
    QMetaObject::invokeMethod(this, [this] {
        if (m_users == 0) endSession(QString());
    }, Qt::QueuedConnection);
}

void PortalLink::request() {
    const Phase phase = state().phase;
    if (phase == Phase::starting || phase == Phase::started) return;
    startSession();
}

PortalLink::State PortalLink::state() const {
    QMutexLocker g(&m_lock);
    return m_state;
}

PortalLink::Access PortalLink::access() const {
    Access a;
    {
        QMutexLocker g(&m_lock);
        a = m_access;
    }
    if (!a.granted && a.reason.isEmpty() && m_options.loadToken) a.granted = !m_options.loadToken().isEmpty();
    return a;
}

void PortalLink::setState(const std::function<void(State&)>& change) {
    {
        QMutexLocker g(&m_lock);
        change(m_state);
    }
    emit changed();
}

void PortalLink::startSession() {
    if (m_session) {
        m_session->close();
        m_session->deleteLater();
    }
    auto* session = new PortalSession(m_options.bus, this);
    m_session = session;
    int generation = 0;
    setState([&](State& s) {
        const int next = s.generation + 1;
        s = State();
        s.phase = Phase::starting;
        s.generation = next;
        generation = s.generation;
    });
    PortalSession::Options o;
    if (m_options.loadToken) o.restoreToken = m_options.loadToken();
    QPointer<PortalLink> self(this);
    QPointer<PortalSession> guard(session);
    session->start(o).then([self, guard, generation](const PortalSession::Result& r) {
        if (self) self->finished(guard, generation, r);
    });
}

void PortalLink::finished(PortalSession* session, int generation, const PortalSession::Result& r) {
    const bool current = session && session == m_session && state().generation == generation;
    if (!current) {
        // Replaced or closed meanwhile: the session it started is not wanted.
        if (session) {
            session->close();
            session->deleteLater();
        }
        return;
    }
    if (!r.started()) {
        // The person's own cancel is no fault; anything else is, and says why.
        if (r.outcome == PortalSession::Outcome::cancelled)
            qCInfo(lcRemote) << "screen sharing through the portal was cancelled:" << r.detail;
        else
            qCWarning(lcRemote) << "screen sharing through the portal did not start:" << r.problemText();
        // An answer from the portal (a cancel, or its own failure, which a
        // stale grant can cause) also ends a grant given earlier: the next
        // request asks again.
        if (r.response != 0 && m_options.saveToken) m_options.saveToken(QString());
        {
            QMutexLocker g(&m_lock);
            m_access = Access{false, true, r.problemText()};
        }
        m_session = nullptr;
        session->deleteLater();
        const QString problem = r.problemText();
        setState([&](State& s) {
            s.phase = Phase::ended;
            s.problem = problem;
        });
        return;
    }
    // The token is a grant: it goes to the settings and nowhere else.
    if (m_options.saveToken && !r.restoreToken.isEmpty()) m_options.saveToken(r.restoreToken);
    {
        QMutexLocker g(&m_lock);
        m_access = Access{true, r.inputAvailable, QString()};
    }
    const PortalSession::Stream stream = r.streams.value(0);
    if (r.inputAvailable) {
        PortalInput::Target target{session->sessionHandle(), stream.node, stream.size, r.devices};
        m_inputs->set(std::make_shared<PortalInput>(m_options.bus, target));
    }
    connect(session, &PortalSession::closed, this, [this, session] {
        if (session != m_session) return;
        endSession(closedText());
    });
    setState([&](State& s) {
        s.phase = Phase::started;
        s.problem = r.inputAvailable ? QString() : PortalSession::inputUnavailableText();
        s.inputAvailable = r.inputAvailable;
        s.node = stream.node;
        s.size = stream.size;
        s.pipeWire = r.pipeWire;
    });
    // Asked for from the page alone: the grant is kept, the session is not.
    if (m_users == 0) endSession(QString());
}

void PortalLink::endSession(const QString& problem) {
    m_inputs->set(nullptr);
    if (m_session) {
        m_session->close();
        // A start still waiting finishes first (it sees the session closed).
        if (m_session->isClosed() && state().phase != Phase::starting) m_session->deleteLater();
        m_session = nullptr;
    }
    setState([&](State& s) {
        s.phase = problem.isEmpty() ? Phase::idle : Phase::ended;
        s.problem = problem;
        s.inputAvailable = false;
        s.pipeWire = QDBusUnixFileDescriptor();
        if (problem.isEmpty()) ++s.generation;
    });
}

std::unique_ptr<InputSink> PortalLink::inputSink() {
    std::shared_ptr<Inputs> inputs = m_inputs;
    return std::make_unique<RelaySink>(
        inputs, [inputs] { return inputs->get(); },
        [inputs](std::function<bool()> locked) {
            QMutexLocker g(&inputs->lock);
            inputs->locked = locked;
            if (inputs->current) inputs->current->setLocked(std::move(locked));
        });
}

std::unique_ptr<ScreenSource> PortalLink::screenSource() { return std::make_unique<PortalScreenSource>(this); }
