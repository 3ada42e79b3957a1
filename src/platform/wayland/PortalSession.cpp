#include "platform/wayland/PortalSession.h"

#include "platform/Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <qcoro/qcorodbus.h>

namespace {
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

uint toUInt(const std::optional<QVariant>& v) { return v ? v->toUInt() : 0; }

// Start's "streams": a(ua{sv}).
QList<PortalSession::Stream> streams(const QVariant& v) {
    QList<PortalSession::Stream> out;
    if (v.userType() != qMetaTypeId<QDBusArgument>()) return out;
    const auto arg = qvariant_cast<QDBusArgument>(v);
    if (arg.currentSignature() != QLatin1String("a(ua{sv})")) return out;
    arg.beginArray();
    while (!arg.atEnd()) {
        PortalSession::Stream s;
        QVariantMap props;
        arg.beginStructure();
        arg >> s.node >> props;
        arg.endStructure();
        if (const auto p = Portal::intPair(props.value(QStringLiteral("position"))))
            s.position = QPoint(p->first, p->second);
        if (const auto p = Portal::intPair(props.value(QStringLiteral("size")))) s.size = QSize(p->first, p->second);
        s.sourceType = props.value(QStringLiteral("source_type")).toUInt();
        out << s;
    }
    arg.endArray();
    return out;
}

QString objectPathText(const QVariant& v) {
    if (v.userType() == qMetaTypeId<QDBusObjectPath>()) return qvariant_cast<QDBusObjectPath>(v).path();
    return v.toString();
}
}  // namespace

PortalSession::PortalSession(QDBusConnection bus, QObject* parent) : ShareSession(parent), m_bus(std::move(bus)) {}

PortalSession::~PortalSession() { close(); }

QString PortalSession::Result::problemText() const {
    switch (outcome) {
    case Outcome::started: return {};
    case Outcome::cancelled:
        return QStringLiteral("Screen sharing was not allowed: the request was cancelled in the desktop's dialog.");
    case Outcome::noPortal:
        return QStringLiteral(
            "Could not capture the screen: this Wayland desktop offers no screen-sharing portal (xdg-desktop-portal).");
    case Outcome::closed: return QStringLiteral("The screen capture stopped: the desktop ended screen sharing.");
    case Outcome::failed: return QStringLiteral("Could not capture the screen: %1").arg(detail);
    }
    return {};
}

QString PortalSession::inputUnavailableText() {
    return QStringLiteral("This desktop shares the screen view-only: the phone cannot control it.");
}

QCoro::Task<PortalResponse> PortalSession::step(QString interface, QString method, QVariantList leading,
                                                QVariantMap options) {
    PortalRequest request(m_bus);
    m_pending = &request;
    PortalResponse r = co_await request.call(interface, method, leading, options, m_options.callTimeoutMs);
    co_return r;
}

PortalSession::Result PortalSession::failure(Outcome outcome, const QString& detail) {
    qCDebug(lcPlatform) << "portal session not started:" << int(outcome) << detail;
    if (!m_session.isEmpty() && !m_closed) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(Portal::service), m_session,
                                                       QString::fromLatin1(Portal::sessionInterface),
                                                       QStringLiteral("Close")));
    }
    m_closed = true;
    Result r;
    r.outcome = outcome;
    r.detail = detail;
    return r;
}

PortalSession::Result PortalSession::failure(const PortalResponse& response, const QString& what) {
    // The person's cancel, whatever else the desktop did first: GNOME's
    // backend closes the session before its answer to Start says so.
    if (!response.callFailed && !response.aborted && response.code == PortalResponse::cancelled) {
        Result r = failure(Outcome::cancelled, what);
        r.response = response.code;
        return r;
    }
    // A desktop that ends the session before it started could not share the
    // screen (wlroots' portal does so when it finds no format to capture in).
    if (m_closedByDesktop)
        return failure(Outcome::failed,
                       QStringLiteral("the desktop ended the session before sharing started (%1).").arg(what));
    if (m_closed || response.aborted) return failure(Outcome::closed, what + QStringLiteral(": closed"));
    if (response.callFailed) {
        if (Portal::isAbsenceError(response.errorName))
            return failure(Outcome::noPortal, what + QStringLiteral(": ") + response.errorName);
        return failure(Outcome::failed, QStringLiteral("%1 failed (%2)").arg(what, response.errorMessage));
    }
    // Only the person cancels (1); any other answer (2) is the desktop
    // failing to share, whatever its reason: nobody refused anything.
    Result r =
        failure(Outcome::failed, QStringLiteral("the desktop could not start screen sharing (%1 failed).").arg(what));
    r.response = response.code;
    return r;
}

void PortalSession::watchSession() {
    m_bus.connect(QString::fromLatin1(Portal::service), m_session, QString::fromLatin1(Portal::sessionInterface),
                  QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(Portal::service), m_bus,
                                        QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalSession::onPortalGone);
}

QCoro::Task<PortalSession::Result> PortalSession::start(Options options) {
    if (m_startedOnce) {
        // The session already started (or tried to) stays as it is.
        Result again;
        again.detail = QStringLiteral("the session was already started.");
        co_return again;
    }
    m_startedOnce = true;
    m_options = std::move(options);
    const QPointer<PortalSession> self(this);
    Result gone;
    gone.outcome = Outcome::closed;
    gone.detail = QStringLiteral("the session object went away");

    const int t = std::min(m_options.callTimeoutMs, 5000);
    const auto sourceTypes = co_await Portal::property(m_bus, kScreenCast, QStringLiteral("AvailableSourceTypes"), t);
    if (!self) co_return gone;
    if (!sourceTypes || !(sourceTypes->toUInt() & monitor))
        co_return failure(Outcome::noPortal, QStringLiteral("no ScreenCast portal for monitors"));
    const auto cursorModes = co_await Portal::property(m_bus, kScreenCast, QStringLiteral("AvailableCursorModes"), t);
    if (!self) co_return gone;
    const auto castVersion = co_await Portal::property(m_bus, kScreenCast, QStringLiteral("version"), t);
    if (!self) co_return gone;
    const auto deviceTypes =
        co_await Portal::property(m_bus, kRemoteDesktop, QStringLiteral("AvailableDeviceTypes"), t);
    if (!self) co_return gone;
    const auto remoteVersion = co_await Portal::property(m_bus, kRemoteDesktop, QStringLiteral("version"), t);
    if (!self) co_return gone;
    if (m_closed) co_return failure(Outcome::closed, QStringLiteral("closed before it started"));

    const uint devices = toUInt(deviceTypes) & (keyboard | pointer);
    m_remoteDesktop = devices != 0;
    if (!m_remoteDesktop) qCDebug(lcPlatform) << "no RemoteDesktop portal: sharing the screen view-only";
    const QString iface = m_remoteDesktop ? kRemoteDesktop : kScreenCast;

    const QString sessionToken = Portal::newToken();
    QVariantMap createOptions;
    createOptions.insert(QStringLiteral("session_handle_token"), sessionToken);
    PortalResponse r = co_await step(iface, QStringLiteral("CreateSession"), QVariantList(), createOptions);
    if (!self) co_return gone;
    if (!r.ok()) co_return failure(r, QStringLiteral("CreateSession"));
    m_session = objectPathText(r.results.value(QStringLiteral("session_handle")));
    if (m_session.isEmpty()) m_session = Portal::sessionPath(m_bus.baseService(), sessionToken);
    watchSession();
    const QVariantList onSession{QVariant::fromValue(QDBusObjectPath(m_session))};

    // Permission to come back without asking is the remote-desktop
    // session's to give when there is one; a screen-cast session's own
    // otherwise (from version 4 of its interface).
    auto persist = [](QVariantMap& o, const QString& token) {
        o.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (!token.isEmpty()) o.insert(QStringLiteral("restore_token"), token);
    };
    const bool canPersist = m_remoteDesktop ? toUInt(remoteVersion) >= 2 : toUInt(castVersion) >= 4;
    if (m_remoteDesktop) {
        QVariantMap o;
        o.insert(QStringLiteral("types"), devices);
        if (canPersist) persist(o, m_options.remoteDesktopToken);
        r = co_await step(kRemoteDesktop, QStringLiteral("SelectDevices"), onSession, o);
        if (!self) co_return gone;
        if (!r.ok()) co_return failure(r, QStringLiteral("SelectDevices"));
    }

    const uint modes = toUInt(cursorModes);
    uint cursor = 0;
    if (m_options.cursorAsMetadata && (modes & cursorMetadata))
        cursor = cursorMetadata;
    else if (modes & cursorEmbedded)
        cursor = cursorEmbedded;
    else if (modes & cursorMetadata)
        cursor = cursorMetadata;
    QVariantMap sources;
    sources.insert(QStringLiteral("types"), monitor);
    sources.insert(QStringLiteral("multiple"), false);
    if (cursor) sources.insert(QStringLiteral("cursor_mode"), cursor);
    if (!m_remoteDesktop && canPersist) persist(sources, m_options.screenCastToken);
    r = co_await step(kScreenCast, QStringLiteral("SelectSources"), onSession, sources);
    if (!self) co_return gone;
    if (!r.ok()) co_return failure(r, QStringLiteral("SelectSources"));

    const QString kept = m_remoteDesktop ? m_options.remoteDesktopToken : m_options.screenCastToken;
    if (!canPersist || kept.isEmpty()) emit askingPerson();
    const QVariantList startArgs = onSession + QVariantList{QString()};
    r = co_await step(iface, QStringLiteral("Start"), startArgs, QVariantMap());
    if (!self) co_return gone;
    if (!r.ok()) co_return failure(r, QStringLiteral("Start"));
    Result result;
    result.streams = streams(r.results.value(QStringLiteral("streams")));
    result.restoreToken = r.results.value(QStringLiteral("restore_token")).toString();
    result.grant = m_remoteDesktop ? Grant::remoteDesktop : Grant::screenCast;
    result.canPersist = canPersist;
    result.pointerInFrames = cursor == cursorEmbedded;
    result.devices = m_remoteDesktop ? r.results.value(QStringLiteral("devices"), devices).toUInt() & devices : 0;
    result.inputAvailable = result.devices != 0;
    if (result.streams.isEmpty()) co_return failure(Outcome::failed, QStringLiteral("the desktop shared no screen."));

    QDBusMessage open =
        QDBusMessage::createMethodCall(QString::fromLatin1(Portal::service), QString::fromLatin1(Portal::path),
                                       kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    open.setArguments(onSession + QVariantList{QVariantMap()});
    const QDBusMessage reply = co_await m_bus.asyncCall(open, m_options.callTimeoutMs);
    if (!self) co_return gone;
    if (m_closedByDesktop)
        co_return failure(Outcome::failed, QStringLiteral("the desktop ended the session before sharing started."));
    if (m_closed) co_return failure(Outcome::closed, QStringLiteral("closed while connecting"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return failure(Outcome::failed,
                          QStringLiteral("the screen's stream cannot be opened (%1).").arg(reply.errorMessage()));
    result.pipeWire = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!result.pipeWire.isValid())
        co_return failure(Outcome::failed, QStringLiteral("the screen's stream cannot be opened."));
    result.outcome = Outcome::started;
    co_return result;
}

void PortalSession::close() {
    if (m_pending) m_pending->abort();
    if (m_closed) return;
    m_closed = true;
    if (m_session.isEmpty()) return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(Portal::service), m_session,
                                                   QString::fromLatin1(Portal::sessionInterface),
                                                   QStringLiteral("Close")));
}

void PortalSession::onClosed(const QVariantMap&) {
    if (m_closed) return;
    m_closed = true;
    m_closedByDesktop = true;
    // The request's own answer may follow the session's end (a cancel, on
    // GNOME): it still decides what happened, if it comes soon.
    if (m_pending) {
        QPointer<PortalRequest> pending = m_pending;
        QTimer::singleShot(m_options.answerAfterCloseMs, this, [pending] {
            if (pending) pending->abort();
        });
    }
    emit closed();
}

void PortalSession::onPortalGone() {
    // Nobody is left to answer.
    if (m_pending) m_pending->abort();
    onClosed({});
}
