#include "platform/wayland/PortalRequest.h"

#include "platform/Log.h"

#include <QDBusArgument>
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
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    msg << interface << name;
    const QDBusMessage reply = co_await bus.asyncCall(msg, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "portal property" << interface << name << "unavailable:" << reply.errorName();
        co_return std::nullopt;
    }
    co_return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

std::optional<std::pair<int, int>> intPair(const QVariant& v) {
    if (v.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
    const auto arg = qvariant_cast<QDBusArgument>(v);
    if (arg.currentSignature() != QLatin1String("(ii)")) return std::nullopt;
    int a = 0, b = 0;
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
    return std::make_pair(a, b);
}

void closeRequest(QDBusConnection bus, const QString& handle) {
    bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(service), handle,
                                                 QString::fromLatin1(requestInterface), QStringLiteral("Close")));
}

Responses::Responses(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

Responses::~Responses() { stop(); }

void Responses::follow(const QString& requestPath) {
    stop();
    m_path = requestPath;
    m_bus.connect(QString::fromLatin1(service), requestPath, QString::fromLatin1(requestInterface),
                  QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void Responses::stop() {
    if (m_path.isEmpty()) return;
    m_bus.disconnect(QString::fromLatin1(service), m_path, QString::fromLatin1(requestInterface),
                     QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    m_path.clear();
}

}  // namespace Portal

PortalRequest::PortalRequest(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(bus), m_responses(std::move(bus)) {
    connect(&m_responses, &Portal::Responses::response, this, &PortalRequest::onResponse);
}

PortalRequest::~PortalRequest() = default;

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
    if (!m_handle.isEmpty()) Portal::closeRequest(m_bus, m_handle);
    emit responded();
}

QCoro::Task<PortalResponse> PortalRequest::call(QString interface, QString method, QVariantList leading,
                                                QVariantMap options, int callTimeoutMs) {
    PortalResponse out;
    const QString token = Portal::newToken();
    options.insert(QStringLiteral("handle_token"), token);
    m_responses.follow(Portal::requestPath(m_bus.baseService(), token));

    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(Portal::service),
                                                      QString::fromLatin1(Portal::path), interface, method);
    msg.setArguments(leading << QVariant(options));
    const QDBusMessage reply = co_await m_bus.asyncCall(msg, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_responses.stop();
        out.callFailed = true;
        out.errorName = reply.errorName();
        out.errorMessage = reply.errorMessage();
        qCDebug(lcPlatform) << "portal" << method << "failed:" << out.errorName << out.errorMessage;
        co_return out;
    }
    m_handle = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    // Portals older than the handle_token convention pick their own path.
    if (!m_done && !m_handle.isEmpty() && m_handle != m_responses.followed()) m_responses.follow(m_handle);
    if (m_aborted) {
        // Given up on before the portal had answered the call: close it now.
        m_aborted = false;
        m_done = false;
        abort();
    }
    if (!m_done) co_await qCoro(this, &PortalRequest::responded);
    m_responses.stop();
    out.aborted = m_aborted;
    out.code = m_code;
    out.results = m_results;
    if (!out.aborted && out.code != PortalResponse::success)
        qCDebug(lcPlatform) << "portal" << method << "answered" << out.code;
    co_return out;
}
