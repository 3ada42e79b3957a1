#include "platform/wayland/PortalRequest.h"

#include "platform/Log.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <atomic>
#include <qcoro/qcorodbus.h>
#include <qcoro/qcorosignal.h>

namespace Portal {

QString senderPart(const QString& uniqueName) {
    QString s = uniqueName.startsWith(QLatin1Char(':')) ? uniqueName.mid(1) : uniqueName;
    s.replace(QLatin1Char('.'), QLatin1Char('_'));
    return s;
}

QString requestPath(const QString& uniqueName, const QString& token) {
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPart(uniqueName), token);
}

QString sessionPath(const QString& uniqueName, const QString& token) {
    return QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(senderPart(uniqueName), token);
}

QString newToken() {
    static std::atomic<uint> counter = 0;
    return QStringLiteral("vorla%1").arg(++counter);
}

bool isAbsenceError(const QString& errorName) {
    static const QStringList absent = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
        // What GDBus services (the portal) answer for an interface they lack.
        QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
    };
    return absent.contains(errorName);
}

QCoro::Task<std::optional<QVariant>> property(QDBusConnection bus, QString interface, QString name, int timeoutMs) {
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    msg << interface << name;
    const QDBusMessage reply = co_await bus.asyncCall(msg, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "portal property" << interface << name << "unavailable:" << reply.errorName();
        co_return std::nullopt;
    }
    co_return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

}  // namespace Portal

PortalRequest::PortalRequest(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

PortalRequest::~PortalRequest() { unlisten(); }

void PortalRequest::listen(const QString& path) {
    unlisten();
    m_listening = path;
    m_bus.connect(QString::fromLatin1(Portal::service), path, QString::fromLatin1(Portal::requestInterface),
                  QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::unlisten() {
    if (m_listening.isEmpty()) return;
    m_bus.disconnect(QString::fromLatin1(Portal::service), m_listening, QString::fromLatin1(Portal::requestInterface),
                     QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    m_listening.clear();
}

void PortalRequest::onResponse(uint code, const QVariantMap& results) {
    if (m_done) return;
    m_done = true;
    m_code = code;
    m_results = results;
    emit responded();
}

void PortalRequest::abort() {
    if (m_done) return;
    m_aborted = true;
    m_done = true;
    if (!m_handle.isEmpty()) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(Portal::service), m_handle,
                                                       QString::fromLatin1(Portal::requestInterface),
                                                       QStringLiteral("Close")));
    }
    emit responded();
}

QCoro::Task<PortalResponse> PortalRequest::call(QString interface, QString method, QVariantList leading,
                                                QVariantMap options, int callTimeoutMs) {
    PortalResponse out;
    const QString token = Portal::newToken();
    options.insert(QStringLiteral("handle_token"), token);
    listen(Portal::requestPath(m_bus.baseService(), token));

    QDBusMessage msg =
        QDBusMessage::createMethodCall(QString::fromLatin1(Portal::service), QString::fromLatin1(Portal::path), interface, method);
    msg.setArguments(leading << QVariant(options));
    const QDBusMessage reply = co_await m_bus.asyncCall(msg, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        unlisten();
        out.callFailed = true;
        out.errorName = reply.errorName();
        out.errorMessage = reply.errorMessage();
        qCDebug(lcPlatform) << "portal" << method << "failed:" << out.errorName << out.errorMessage;
        co_return out;
    }
    m_handle = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    // Portals older than the handle_token convention pick their own path.
    if (!m_done && !m_handle.isEmpty() && m_handle != m_listening) listen(m_handle);
    if (m_aborted) {
        // Given up on before the portal had answered the call: close it now.
        m_aborted = false;
        m_done = false;
        abort();
    }
    if (!m_done) co_await qCoro(this, &PortalRequest::responded);
    unlisten();
    out.aborted = m_aborted;
    out.code = m_code;
    out.results = m_results;
    if (!out.aborted && out.code != PortalResponse::success)
        qCDebug(lcPlatform) << "portal" << method << "answered" << out.code;
    co_return out;
}
