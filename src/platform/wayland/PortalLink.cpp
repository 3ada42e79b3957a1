#include "platform/wayland/PortalLink.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/wayland/MutterInput.h"
#include "platform/wayland/MutterSession.h"
#include "platform/wayland/PortalInput.h"
#include "platform/wayland/PortalScreenSource.h"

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
    void abandon() override {
        if (const std::shared_ptr<PortalInput> input = m_get()) input->stop();
    }

private:
    std::shared_ptr<void> m_keep;
    std::function<std::shared_ptr<PortalInput>()> m_get;
    std::function<void(std::function<bool()>)> m_setLocked;
};

}  // namespace

PortalLink::Options PortalLink::settingsOptions(Defaults& settings) {
    using Settings::Key;
    Defaults* s = &settings;
    Options o;
    auto keyOf = [](PortalSession::Grant g) {
        return g == PortalSession::Grant::remoteDesktop ? Key::RemoteScreenRemoteDesktopToken
                                                        : Key::RemoteScreenScreenCastToken;
    };
    o.loadToken = [s, keyOf](PortalSession::Grant g) {
        const QString token = s->text(keyOf(g));
        // A grant kept before grants were kept per interface came from
        // the one interface this desktop offered then: it is offered to
        // either, once, and a portal that did not issue it asks again.
        return token.isEmpty() ? s->text(Key::RemoteScreenRestoreToken) : token;
    };
    o.saveToken = [s, keyOf](PortalSession::Grant g, const QString& token) {
        s->set(keyOf(g), token);
        s->remove(Key::RemoteScreenRestoreToken);
    };
    o.loadGrant = [s] { return s->flag(Key::RemoteScreenGranted); };
    o.saveGrant = [s](bool granted) { s->set(Key::RemoteScreenGranted, granted); };
    o.unattended = [s] { return s->flag(Key::RemoteScreen) && s->flag(Key::RemoteControl); };
    return o;
}

PortalLink::PortalLink(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_inputs(std::make_shared<Inputs>()) {}

PortalLink::~PortalLink() {
    m_inputs->set(nullptr);
    if (m_session) {
        m_session->close();
        m_session->deleteLater();
    }
}

void PortalLink::acquire() {
    // Counted now: a session that starts meanwhile is kept for this capture.
    ++m_users;
    QMetaObject::invokeMethod(
        this,
        [this] {
            const Phase phase = state().phase;
            if (m_users > 0 && (phase == Phase::idle || phase == Phase::ended)) startSession(false);
        },
        Qt::QueuedConnection);
}

void PortalLink::release() {
    int users = m_users.load();
    while (users > 0 && !m_users.compare_exchange_weak(users, users - 1)) {}
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_users == 0) endSession(QString());
        },
        Qt::QueuedConnection);
}

void PortalLink::request() {
    const Phase phase = state().phase;
    if (phase == Phase::starting || phase == Phase::started) return;
    startSession(true);
}

void PortalLink::revoke() {
    forgetGrants();
    {
        QMutexLocker g(&m_lock);
        m_access = Access();
    }
    // Ended here only when no capture holds it: one that does is let go with
    // its viewer, and ending it under the capture would have the capture ask
    // again, with the desktop's dialog, before the viewer is dropped.
    const State now = state();
    const Phase phase = now.phase;
    // A dialog still open was answered for sharing that has since been taken back.
    if (phase == Phase::starting) m_revokedGeneration = now.generation;
    if (m_users == 0 && (phase == Phase::starting || phase == Phase::started))
        endSession(QString());
    else
        emit changed();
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
    if (!a.granted && a.reason.isEmpty()) {
        using G = PortalSession::Grant;
        if (m_options.loadToken)
            a.granted =
                !m_options.loadToken(G::remoteDesktop).isEmpty() || !m_options.loadToken(G::screenCast).isEmpty();
        if (m_options.loadGrant) a.granted = a.granted || m_options.loadGrant();
    }
    return a;
}

void PortalLink::setState(const std::function<void(State&)>& change) {
    {
        QMutexLocker g(&m_lock);
        change(m_state);
    }
    emit changed();
}

void PortalLink::startSession(bool atMachine) {
    if (m_session) {
        m_session->close();
        m_session->deleteLater();
        m_session = nullptr;
    }
    m_inputs->set(nullptr);
    int generation = 0;
    setState([&](State& s) {
        const int next = s.generation + 1;
        s = State();
        s.phase = Phase::starting;
        s.generation = next;
        generation = s.generation;
    });
    runSession(atMachine, generation);
}

QCoro::Task<bool> PortalLink::unattendedWay() {
    if (!m_options.unattended || !m_options.unattended()) co_return false;
    if (!m_options.loadGrant || !m_options.loadGrant()) co_return false;
    // A portal that keeps grants itself is asked with its token instead.
    const auto version = co_await Portal::property(
        m_options.bus, QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("version"), 5000);
    if (version && version->toUInt() >= 2) co_return false;
    co_return co_await Mutter::available(m_options.bus);
}

QCoro::Task<void> PortalLink::runSession(bool atMachine, int generation) {
    const QPointer<PortalLink> self(this);
    auto current = [&] { return self && state().generation == generation && state().phase == Phase::starting; };
    const bool unattended = !atMachine && co_await unattendedWay();
    if (!current()) co_return;

    if (unattended) {
        auto* session = new MutterSession(m_options.bus, this);
        m_session = session;
        QPointer<MutterSession> guard(session);
        const PortalSession::Result r = co_await session->start(MutterSession::Options());
        if (!self) co_return;
        if (r.started() || r.outcome == PortalSession::Outcome::closed || !current()) {
            finished(guard, generation, r, [this, guard](const PortalSession::Result& started) {
                const PortalSession::Stream stream = started.streams.value(0);
                PortalInput::Target target{guard->sessionHandle(), stream.node, stream.size, started.devices};
                return std::make_shared<MutterInput>(m_options.bus, target, guard->streamPath());
            });
            co_return;
        }
        // GNOME's own way failed (a stalled or restarting shell): nobody is
        // at the machine to answer the portal's dialog, so none is shown.
        // The viewer is told and may try again; the grant stays.
        qCWarning(lcRemote) << "GNOME's remote desktop did not start:" << r.detail;
        PortalSession::Result failed;
        failed.outcome = PortalSession::Outcome::failed;
        failed.detail = gnomeFailedText();
        finished(guard, generation, failed, {});
        co_return;
    }

    auto* session = new PortalSession(m_options.bus, this);
    m_session = session;
    PortalSession::Options o;
    if (m_options.loadToken) {
        o.remoteDesktopToken = m_options.loadToken(PortalSession::Grant::remoteDesktop);
        o.screenCastToken = m_options.loadToken(PortalSession::Grant::screenCast);
    }
    QPointer<PortalSession> guard(session);
    connect(session, &PortalSession::askingPerson, this, [this, generation] {
        const State now = state();
        if (now.generation == generation && now.phase == Phase::starting) setState([](State& s) { s.asking = true; });
    });
    const PortalSession::Result r = co_await session->start(o);
    if (!self) co_return;
    finished(guard, generation, r, [this, guard](const PortalSession::Result& started) {
        const PortalSession::Stream stream = started.streams.value(0);
        PortalInput::Target target{guard->sessionHandle(), stream.node, stream.size, started.devices};
        return std::make_shared<PortalInput>(m_options.bus, target);
    });
}

QString PortalLink::askingText() {
    return QStringLiteral("Waiting for the person at the computer to allow screen sharing.");
}

QString PortalLink::gnomeFailedText() {
    return QStringLiteral("GNOME's own screen sharing did not start. Connect again to try once more.");
}

void PortalLink::forgetGrants() {
    if (m_options.saveToken) {
        m_options.saveToken(PortalSession::Grant::remoteDesktop, QString());
        m_options.saveToken(PortalSession::Grant::screenCast, QString());
    }
    if (m_options.saveGrant) m_options.saveGrant(false);
}

void PortalLink::finished(ShareSession* session, int generation, const PortalSession::Result& r,
                          const std::function<std::shared_ptr<PortalInput>(const PortalSession::Result&)>& makeInput) {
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
        // A portal session refused or failed (a cancel, the portal's own
        // failure, which a stale grant can cause, or the desktop ending the
        // session before it started, with or without an answer, in either
        // order) also ends a grant given earlier: the next request asks
        // again. Our own close is none of these, and GNOME's own way
        // failing says nothing of the grant.
        const bool refused =
            r.outcome == PortalSession::Outcome::cancelled || r.outcome == PortalSession::Outcome::failed;
        if (refused && qobject_cast<PortalSession*>(session)) forgetGrants();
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
            s.asking = false;
        });
        return;
    }
    // The token is a grant: it goes to the settings and nowhere else.
    const bool keep = generation != m_revokedGeneration;
    if (keep && m_options.saveToken && !r.restoreToken.isEmpty()) m_options.saveToken(r.grant, r.restoreToken);
    // Control was allowed, in the dialog now or through a kept grant.
    if (keep && m_options.saveGrant && r.inputAvailable && qobject_cast<PortalSession*>(session))
        m_options.saveGrant(true);
    {
        QMutexLocker g(&m_lock);
        m_access = Access{keep, r.inputAvailable, QString()};
    }
    const PortalSession::Stream stream = r.streams.value(0);
    if (r.inputAvailable) {
        // The devices are primed while the phone waits for its first
        // picture (not for a session that ends at once, below).
        std::shared_ptr<PortalInput> input = makeInput(r);
        if (m_options.desktopSetting) input->setSettingReader(m_options.desktopSetting);
        if (m_users > 0) input->prepare();
        m_inputs->set(std::move(input));
    }
    connect(session, &ShareSession::closed, this, [this, session] {
        if (session != m_session) return;
        endSession(closedText());
    });
    setState([&](State& s) {
        s.phase = Phase::started;
        s.asking = false;
        s.problem = r.inputAvailable ? QString() : PortalSession::inputUnavailableText();
        s.inputAvailable = r.inputAvailable;
        s.node = stream.node;
        s.size = stream.size;
        s.pointerInFrames = r.pointerInFrames;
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
        s.asking = false;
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
