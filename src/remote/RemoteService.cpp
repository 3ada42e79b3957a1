#include "remote/RemoteService.h"

#include "metrics/Exposition.h"
#include "metrics/Store.h"
#include "platform/AccessibleFocus.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "remote/RemoteSettings.h"
#include "remote/http/RemoteActions.h"
#include "remote/http/RemoteServer.h"
#include "remote/push/PushAlerts.h"
#include "remote/relay/RelayHost.h"
#include "remote/relay/ReplayGuard.h"
#include "remote/screen/ScreenServer.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

using Settings::Key;

RemoteService::RemoteService(Store& store, Defaults& settings, ScreenBackend screen, QObject* parent)
    : RemoteService(store, settings, std::move(screen), Options{}, parent) {}

RemoteService::RemoteService(Store& store, Defaults& settings, ScreenBackend screen, Options options, QObject* parent)
    : QObject(parent),
      m_store(store),
      m_settings(settings),
      m_backend(std::move(screen)),
      m_options(options),
      m_server(std::make_unique<RemoteServer>()),
      m_alerts(std::make_unique<PushAlerts>(settings)) {
    m_server->setLoopbackOnly(m_options.loopbackOnly);
    m_server->setAdvertise(!m_options.loopbackOnly);
    // Requests arrive on the server's thread; actions run on the main thread.
    // The control document follows at once, not at the next pass (which a
    // long "interval" may hold back for minutes): a phone that acted reads
    // what it did. Once more a little later, for actions that settle after
    // they return (a workload paused by a signal).
    m_server->setActionHandler(
        [self = QPointer<RemoteService>(this)](const QString& action, const QMap<QString, QString>& params) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, action, params] {
                    RemoteActions::perform(action, params);
                    if (!self) return;
                    self->refreshControlDocument();
                    QTimer::singleShot(500, self.data(), [self] {
                        if (self) self->refreshControlDocument();
                    });
                },
                Qt::QueuedConnection);
        });
    m_alerts->setStore(&m_store);
    connect(&m_store, &Store::passFinished, this, &RemoteService::takePass);
    m_screenOn = m_settings.flag(Key::RemoteScreen);
    m_controlOn = m_settings.flag(Key::RemoteControl);
    m_code = m_settings.text(Key::RemoteToken);
    // At once, not deferred: no viewer arriving meanwhile may use the old grant.
    connect(&m_settings, &Defaults::changed, this, &RemoteService::revokeIfTakenBack);
    if (m_options.followSettings) {
        followSettings();
        applyPush();
    }
}

// The threads go first: the relay answers through the server. A relay
// request still waiting for the first pass is answered at once.
RemoteService::~RemoteService() {
    m_server->endWaits();
    m_relay.reset();
    m_screen.reset();
}

void RemoteService::followSettings() {
    static const QStringList keys = [] {
        QStringList names;
        for (Key k : {Key::RemoteOn, Key::RemotePort, Key::RemoteToken, Key::RemoteControl, Key::RemoteScreen,
                      Key::RemoteRelay, Key::RelayURL, Key::PushURL, Key::DemoMode})
            names << Settings::name(k);
        return names;
    }();
    // Deferred: the page's own switches have applied already by then (so this
    // finds nothing to do), and a file edit that moved several keys applies once.
    auto pending = std::make_shared<bool>(false);
    connect(&m_settings, &Defaults::changed, this, [this, pending](const QString& key) {
        if (*pending || !keys.contains(key)) return;
        *pending = true;
        QTimer::singleShot(0, this, [this, pending] {
            *pending = false;
            serveAsSet();
        });
    });
}

void RemoteService::revokeIfTakenBack(const QString& key) {
    bool takenBack = false;
    if (key == Settings::name(Key::RemoteScreen)) {
        const bool on = m_settings.flag(Key::RemoteScreen);
        takenBack = m_screenOn && !on;
        m_screenOn = on;
    } else if (key == Settings::name(Key::RemoteControl)) {
        const bool on = m_settings.flag(Key::RemoteControl);
        takenBack = m_controlOn && !on;
        m_controlOn = on;
    } else if (key == Settings::name(Key::RemoteToken)) {
        const QString code = m_settings.text(Key::RemoteToken);
        takenBack = code != m_code;
        m_code = code;
    }
    if (!takenBack || !m_backend.revokeGrants) return;
    qCInfo(lcRemote) << "screen sharing taken back by" << key << "- the desktop's grants are forgotten";
    m_backend.revokeGrants();
}

bool RemoteService::running() const { return m_server->hasListener(); }

QString RemoteService::pairingCode() { return RemoteSettings::pairingCode(m_settings); }

void RemoteService::serveAsSet() {
    const int port = RemoteSettings::port(m_settings);
    if (!m_settings.flag(Key::RemoteOn))
        m_server->stop();
    else if (!m_server->hasListener() || m_server->port() != port)
        m_server->start(port);
    const bool now = running();
    m_store.setNeeds(now ? remoteNeed : Need(), QStringLiteral("remote"));
    if (now != m_wasRunning) {
        m_wasRunning = now;
        emit runningChanged(now);
        emit changed();
    }
    applyControl();
}

void RemoteService::applyControl() {
    const bool allowed = running() && m_settings.flag(Key::RemoteControl);
    const QString code = pairingCode();
    // Boxes sealed under an old code no longer open: their nonces can go.
    if (m_server->pairingCode() != code) ReplayGuard::shared().clear();
    m_server->setControl(allowed, code);
    m_alerts->setServing(running());
    const int screenPort = RemoteSettings::port(m_settings) + 1;
    // After port 65535 there is no port for the screen: no screen sharing then
    // (the Remote page says why) rather than a listener that cannot be made.
    const bool screenPortExists = screenPort <= 65535;
    // Each with a thread of its own: made only once it is wanted. The screen
    // socket listens whenever control is allowed: the phone page asks the API
    // through it, sealed, whether or not the screen is shared.
    const bool listening = allowed && screenPortExists;
    if (listening || m_screen) screen().apply(listening, code, screenPort, m_settings.flag(Key::RemoteScreen));
    // No address, no relay: there is no built-in one.
    const QString relayBase = RelayHost::base(m_settings.text(Key::RelayURL));
    const bool relaying =
        allowed && m_settings.flag(Key::RemoteRelay) && RelayHost::addressProblem(relayBase).isEmpty();
    if (relaying || m_relay) relay().apply(relaying, code, screenPort, relayBase);
    refreshControlDocument();  // "screen" may have changed
    if (allowed != m_watching) {
        m_watching = allowed;
        emit controlWatchChanged(allowed);
    }
    applyPush();
}

void RemoteService::applyPush() {
    // An ntfy topic needs no server: the alert rules' own samples keep coming.
    constexpr Need pushNeed = Metric::Cpu | Metric::Battery | Metric::Temps;
    m_store.setNeeds(m_alerts->destinationOn(PushAlerts::NtfyTopic) ? pushNeed : Need(), QStringLiteral("push"));
}

void RemoteService::refreshControlDocument() {
    // Before the first pass there is nothing to tell yet (developer mode has
    // not looked at the processes): a request through the relay waits for it.
    if (!m_passed || !m_server->hasListener() || !m_settings.flag(Key::RemoteControl)) return;
    m_server->setControlDocument(RemoteActions::controlJSON(m_settings.flag(Key::RemoteScreen)));
}

void RemoteService::takePass() {
    m_passed = true;
    if (m_server->hasListener()) {
        m_server->setMetricsDocument(m_store.snapshot());
        Exposition text;
        m_store.exposition(text);
        RemoteActions::exposition(text);
        m_server->setExposition(text.text());
    }
    refreshControlDocument();
    m_alerts->check(m_store);
}

ScreenServer& RemoteService::screen() {
    if (m_screen) return *m_screen;
    ScreenServer::Options o;
    o.makeScreen = m_backend.makeScreen;
    o.makeInput = m_backend.makeInput;
    o.takesInput = m_backend.takesInput;
    o.badge = m_options.badge;
    o.loopbackOnly = m_options.loopbackOnly;
    // Text-field focus comes from the accessibility bus, followed only while
    // a viewer watches.
    AccessibleFocus* focus = &AccessibleFocus::shared();  // made here, on the main thread
    o.textFocused = [focus] { return focus->typing(); };
    m_screen = std::make_unique<ScreenServer>(o);
    ScreenServer* screen = m_screen.get();
    connect(screen, &ScreenServer::changed, focus, [focus, screen] {
        if (screen->viewerName().isEmpty())
            focus->stop();
        else
            focus->start();
    });
    // Answered on the screen server's own pool; the server outlives it.
    RemoteServer* server = m_server.get();
    screen->setApiHandler([server](const QString& method, const QString& path, const QMap<QString, QString>& query) {
        return server->serve(method, path, query);
    });
    connect(screen, &ScreenServer::changed, this, &RemoteService::changed);
    return *m_screen;
}

RelayHost& RemoteService::relay() {
    if (m_relay) return *m_relay;
    m_relay = std::make_unique<RelayHost>();
    // Called on the relay's worker threads; the server outlives the relay.
    RemoteServer* server = m_server.get();
    m_relay->setHandler([server](const QString& method, const QString& path, const QMap<QString, QString>& query) {
        return server->serve(method, path, query);
    });
    connect(m_relay.get(), &RelayHost::changed, this, &RemoteService::changed);
    return *m_relay;
}
