#include "platform/wayland/MutterSession.h"

#include "platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusUnixFileDescriptor>
#include <QDBusArgument>
#include <QFile>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorodbus.h>
#include <qcoro/qcorosignal.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The compositor publishes its streams on the session's PipeWire daemon, the
// one a PipeWire client reaches by default: $PIPEWIRE_REMOTE (a name, or a
// path) in $PIPEWIRE_RUNTIME_DIR or $XDG_RUNTIME_DIR, "pipewire-0" unless set.
QString pipeWireSocketPath() {
    const QString remote = qEnvironmentVariable("PIPEWIRE_REMOTE", QStringLiteral("pipewire-0"));
    if (QDir::isAbsolutePath(remote)) return remote;
    QString dir = qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
    if (dir.isEmpty()) dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty()) return {};
    return dir + QLatin1Char('/') + remote;
}

// A connected socket to that daemon, handed to the stream like the portal's
// descriptor; invalid (with the reason) when it cannot be reached.
QDBusUnixFileDescriptor pipeWireConnection(QString* error) {
    const QByteArray path = QFile::encodeName(pipeWireSocketPath());
    sockaddr_un addr{};
    if (path.isEmpty() || path.size() >= qsizetype(sizeof(addr.sun_path))) {
        *error = QStringLiteral("the session's PipeWire cannot be found.");
        return {};
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QStringLiteral("no socket for PipeWire.");
        return {};
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        *error = QStringLiteral("the session's PipeWire does not answer.");
        ::close(fd);
        return {};
    }
    QDBusUnixFileDescriptor out(fd);  // takes a duplicate
    ::close(fd);
    return out;
}

QString pathOf(const QDBusMessage& reply) { return qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path(); }

QVariant propertyOf(const QDBusMessage& reply) {
    return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant();
}

PortalSession::Result resultOf(PortalSession::Outcome outcome, const QString& detail) {
    PortalSession::Result r;
    r.outcome = outcome;
    r.detail = detail;
    return r;
}

bool failed(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }

}  // namespace

namespace Mutter {
QCoro::Task<bool> available(QDBusConnection bus, int timeoutMs) {
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    msg << QString::fromLatin1(remoteDesktopService);
    const QDBusMessage reply = co_await bus.asyncCall(msg, timeoutMs);
    if (failed(reply) || !reply.arguments().value(0).toBool()) co_return false;
    msg.setArguments({QString::fromLatin1(screenCastService)});
    const QDBusMessage cast = co_await bus.asyncCall(msg, timeoutMs);
    co_return !failed(cast) && cast.arguments().value(0).toBool();
}
}  // namespace Mutter

MutterSession::MutterSession(QDBusConnection bus, QObject* parent) : ShareSession(parent), m_bus(std::move(bus)) {}

MutterSession::~MutterSession() { close(); }

QCoro::Task<QDBusMessage> MutterSession::call(QString service, QString path, QString interface, QString method,
                                              QVariantList args) {
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, interface, method);
    msg.setArguments(args);
    const QDBusMessage reply = co_await m_bus.asyncCall(msg, m_options.callTimeoutMs);
    if (failed(reply)) qCDebug(lcPlatform) << "GNOME remote desktop" << method << "failed:" << reply.errorName();
    co_return reply;
}

PortalSession::Result MutterSession::failure(PortalSession::Outcome outcome, const QString& detail) {
    qCDebug(lcPlatform) << "GNOME remote-desktop session not started:" << int(outcome) << detail;
    close();
    return resultOf(outcome, detail);
}

QCoro::Task<PortalSession::Result> MutterSession::start(Options options) {
    using Outcome = PortalSession::Outcome;
    if (m_startedOnce) co_return resultOf(Outcome::failed, QString::fromLatin1("the session was already started."));
    m_startedOnce = true;
    m_options = options;
    const QPointer<MutterSession> self(this);
    const PortalSession::Result gone = resultOf(Outcome::closed, QString::fromLatin1("the session object went away"));
    const QString rdService = QString::fromLatin1(Mutter::remoteDesktopService);
    const QString scService = QString::fromLatin1(Mutter::screenCastService);

    QDBusMessage r = co_await call(rdService, QString::fromLatin1(Mutter::remoteDesktopPath), rdService,
                                   QString::fromLatin1("CreateSession"), QVariantList());
    if (!self) co_return gone;
    if (failed(r)) co_return failure(Outcome::noPortal, QString::fromLatin1("CreateSession: ") + r.errorName());
    m_session = pathOf(r);
    const QString rdSessionIface = QString::fromLatin1(Mutter::remoteDesktopSession);
    m_bus.connect(rdService, m_session, rdSessionIface, QString::fromLatin1("Closed"), this, SLOT(onClosed()));
    m_watcher = new QDBusServiceWatcher(rdService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &MutterSession::onClosed);
    if (m_closed) co_return failure(Outcome::closed, QString::fromLatin1("closed before it started"));

    r = co_await call(rdService, m_session, kProperties, QString::fromLatin1("Get"),
                      QVariantList() << rdSessionIface << QString::fromLatin1("SessionId"));
    if (!self) co_return gone;
    const QString sessionId = failed(r) ? QString() : propertyOf(r).toString();
    if (sessionId.isEmpty()) co_return failure(Outcome::failed, QString::fromLatin1("GNOME gave the session no id."));

    QVariantMap castProps;
    castProps.insert(QString::fromLatin1("remote-desktop-session-id"), sessionId);
    r = co_await call(scService, QString::fromLatin1(Mutter::screenCastPath), scService,
                      QString::fromLatin1("CreateSession"), QVariantList() << castProps);
    if (!self) co_return gone;
    if (m_closed) co_return failure(Outcome::closed, QString::fromLatin1("closed before it started"));
    if (failed(r))
        co_return failure(Outcome::failed,
                          QString::fromLatin1("GNOME's screen cast cannot start (%1).").arg(r.errorMessage()));
    m_castSession = pathOf(r);

    QVariantMap recordProps;
    recordProps.insert(QString::fromLatin1("cursor-mode"),
                       m_options.cursorAsMetadata ? cursorMetadata : cursorEmbedded);
    // An empty connector is the primary monitor.
    r = co_await call(scService, m_castSession, QString::fromLatin1(Mutter::screenCastSession),
                      QString::fromLatin1("RecordMonitor"), QVariantList() << QString() << recordProps);
    if (!self) co_return gone;
    if (m_closed) co_return failure(Outcome::closed, QString::fromLatin1("closed before it started"));
    if (failed(r))
        co_return failure(Outcome::failed,
                          QString::fromLatin1("GNOME cannot record the monitor (%1).").arg(r.errorMessage()));
    m_stream = pathOf(r);
    // Before Start: the node is announced once, as soon as the stream runs.
    m_bus.connect(scService, m_stream, QString::fromLatin1(Mutter::screenCastStream),
                  QString::fromLatin1("PipeWireStreamAdded"), this, SLOT(onStreamAdded(uint)));

    r = co_await call(rdService, m_session, rdSessionIface, QString::fromLatin1("Start"), QVariantList());
    if (!self) co_return gone;
    if (m_closed) co_return failure(Outcome::closed, QString::fromLatin1("closed while starting"));
    if (failed(r))
        co_return failure(Outcome::failed,
                          QString::fromLatin1("GNOME's remote desktop cannot start (%1).").arg(r.errorMessage()));
    if (m_node == 0) {
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, this, &MutterSession::nodeArrived);
        limit.start(m_options.streamMs);
        co_await qCoro(this, &MutterSession::nodeArrived);
        if (!self) co_return gone;
    }
    if (m_closedByDesktop)
        co_return failure(Outcome::failed,
                          QString::fromLatin1("the desktop ended the session before sharing started."));
    if (m_closed) co_return failure(Outcome::closed, QString::fromLatin1("closed while starting"));
    if (m_node == 0)
        co_return failure(Outcome::failed, QString::fromLatin1("GNOME announced no stream of the screen."));

    PortalSession::Result result;
    PortalSession::Stream stream;
    stream.node = m_node;
    stream.sourceType = PortalSession::monitor;
    r = co_await call(
        scService, m_stream, kProperties, QString::fromLatin1("Get"),
        QVariantList() << QString::fromLatin1(Mutter::screenCastStream) << QString::fromLatin1("Parameters"));
    if (!self) co_return gone;
    if (!failed(r)) {
        const QVariantMap params = qdbus_cast<QVariantMap>(propertyOf(r));
        if (const auto p = Portal::intPair(params.value(QString::fromLatin1("position"))))
            stream.position = QPoint(p->first, p->second);
        if (const auto p = Portal::intPair(params.value(QString::fromLatin1("size"))))
            stream.size = QSize(p->first, p->second);
    }
    result.streams = {stream};
    r = co_await call(rdService, QString::fromLatin1(Mutter::remoteDesktopPath), kProperties,
                      QString::fromLatin1("Get"),
                      QVariantList() << rdService << QString::fromLatin1("SupportedDeviceTypes"));
    if (!self) co_return gone;
    // Keyboard and pointer bits are the portal's; a service that does not
    // say offers both.
    const uint supported = failed(r) ? (PortalSession::keyboard | PortalSession::pointer) : propertyOf(r).toUInt();
    result.devices = supported & (PortalSession::keyboard | PortalSession::pointer);
    result.inputAvailable = result.devices != 0;
    result.pointerInFrames = !m_options.cursorAsMetadata;
    QString error;
    result.pipeWire = pipeWireConnection(&error);
    if (!result.pipeWire.isValid()) co_return failure(Outcome::failed, error);
    if (m_closed) co_return failure(Outcome::closed, QString::fromLatin1("closed while connecting"));
    result.outcome = Outcome::started;
    co_return result;
}

void MutterSession::close() {
    if (m_closed) return;
    m_closed = true;
    emit nodeArrived();  // a start still waiting gives up
    if (m_session.isEmpty()) return;
    // Stopping the remote-desktop session stops the screen cast tied to it.
    m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(Mutter::remoteDesktopService), m_session,
                                                   QString::fromLatin1(Mutter::remoteDesktopSession),
                                                   QStringLiteral("Stop")));
}

void MutterSession::onStreamAdded(uint node) {
    if (m_node != 0) return;
    m_node = node;
    emit nodeArrived();
}

void MutterSession::onClosed() {
    if (m_closed) return;
    m_closed = true;
    m_closedByDesktop = true;
    emit nodeArrived();
    emit closed();
}
