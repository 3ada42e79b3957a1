#include "platform/Inhibitors.h"

#include "platform/Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <qcoro/qcorodbus.h>
#include <unistd.h>

namespace {
constexpr auto kLogind = "org.freedesktop.login1";
constexpr auto kLogindPath = "/org/freedesktop/login1";
constexpr auto kLogindIface = "org.freedesktop.login1.Manager";
constexpr auto kSaver = "org.freedesktop.ScreenSaver";
constexpr auto kSaverPath = "/org/freedesktop/ScreenSaver";
}  // namespace

InhibitorFd& InhibitorFd::operator=(InhibitorFd&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

void InhibitorFd::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Inhibitors::Inhibitors() : Inhibitors(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

Inhibitors::Inhibitors(QDBusConnection system, QDBusConnection session)
    : m_system(std::move(system)), m_session(std::move(session)) {}

InhibitFailure inhibitFailureOf(const QString& errorName) {
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return InhibitFailure::noService;
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return InhibitFailure::noAnswer;
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) return InhibitFailure::noBus;
    return InhibitFailure::refused;
}

QCoro::Task<std::optional<InhibitorFd>> Inhibitors::inhibit(QString what, QString who, QString why, QString mode) {
    // Started outside the co_await: GCC 12 mishandles temporaries with
    // destructors inside one.
    auto task = tryInhibit(std::move(what), std::move(who), std::move(why), std::move(mode));
    Lock lock = co_await std::move(task);
    co_return std::move(lock.fd);
}

QCoro::Task<Inhibitors::Lock> Inhibitors::tryInhibit(QString what, QString who, QString why, QString mode) {
    Lock out;
    if (!m_system.isConnected()) {
        out.failure = InhibitFailure::noBus;
        co_return out;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindIface, QStringLiteral("Inhibit"));
    msg << what << who << why << mode;
    const QDBusMessage reply = co_await m_system.asyncCall(msg, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "logind Inhibit" << what << "failed:" << reply.errorName() << reply.errorMessage();
        out.failure = inhibitFailureOf(reply.errorName());
        co_return out;
    }
    const auto received = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    // Our own copy, close-on-exec whatever the transport did; the received one
    // closes with `received`.
    const int fd = received.isValid() ? ::fcntl(received.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0) {
        out.failure = InhibitFailure::refused;
        co_return out;
    }
    out.fd = InhibitorFd(fd);
    co_return out;
}

QCoro::Task<std::optional<uint>> Inhibitors::inhibitDisplay(QString application, QString reason) {
    if (!m_session.isConnected()) co_return std::nullopt;
    QDBusMessage msg = QDBusMessage::createMethodCall(kSaver, kSaverPath, kSaver, QStringLiteral("Inhibit"));
    msg << application << reason;
    const QDBusMessage reply = co_await m_session.asyncCall(msg, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "ScreenSaver Inhibit failed:" << reply.errorMessage();
        co_return std::nullopt;
    }
    co_return reply.arguments().first().toUInt();
}

void Inhibitors::uninhibitDisplay(uint cookie) {
    if (!m_session.isConnected()) return;
    QDBusMessage msg = QDBusMessage::createMethodCall(kSaver, kSaverPath, kSaver, QStringLiteral("UnInhibit"));
    msg << cookie;
    m_session.asyncCall(msg, kTimeoutMs);
}

QVector<InhibitorEntry> inhibitorEntries(const QVariant& replyArgument) {
    QVector<InhibitorEntry> out;
    if (replyArgument.userType() != qMetaTypeId<QDBusArgument>()) return out;
    const auto arg = qvariant_cast<QDBusArgument>(replyArgument);
    if (arg.currentSignature() != QLatin1String("a(ssssuu)")) return out;
    arg.beginArray();
    while (!arg.atEnd()) {
        InhibitorEntry e;
        arg.beginStructure();
        arg >> e.what >> e.who >> e.why >> e.mode >> e.uid >> e.pid;
        arg.endStructure();
        out.push_back(e);
    }
    arg.endArray();
    return out;
}

QCoro::Task<std::optional<QVector<InhibitorEntry>>> Inhibitors::list() {
    if (!m_system.isConnected()) co_return std::nullopt;
    const QDBusMessage msg =
        QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindIface, QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = co_await m_system.asyncCall(msg, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    co_return inhibitorEntries(reply.arguments().first());
}

std::optional<QVector<InhibitorEntry>> Inhibitors::listBlocking(int timeoutMs) {
    if (!m_system.isConnected()) return std::nullopt;
    const QDBusMessage msg =
        QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindIface, QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = m_system.call(msg, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return inhibitorEntries(reply.arguments().first());
}
