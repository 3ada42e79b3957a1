#include "remote/screen/ScreenLock.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <unistd.h>

namespace {
const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString sessionIface = QStringLiteral("org.freedesktop.login1.Session");
const QString propsIface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int callLimitMs = 2000;
}  // namespace

ScreenLock& ScreenLock::shared() {
    static ScreenLock* instance = new ScreenLock(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                                 qEnvironmentVariable("XDG_SESSION_ID"));
    return *instance;
}

ScreenLock::ScreenLock(QDBusConnection system, QDBusConnection session, const QString& sessionId, QObject* parent)
    : QObject(parent), m_system(system), m_session(session), m_sessionId(sessionId) {
    // The change signal carries the news; the slow poll covers a lost signal.
    m_poll.setInterval(500);
    connect(&m_poll, &QTimer::timeout, this, &ScreenLock::poll);
    m_poll.start();
    findSession();
}

void ScreenLock::findSession() {
    QDBusMessage msg = m_sessionId.isEmpty()
                           ? QDBusMessage::createMethodCall(login1, "/org/freedesktop/login1",
                                                            "org.freedesktop.login1.Manager", "GetSessionByPID")
                           : QDBusMessage::createMethodCall(login1, "/org/freedesktop/login1",
                                                            "org.freedesktop.login1.Manager", "GetSession");
    if (m_sessionId.isEmpty())
        msg << quint32(getpid());
    else
        msg << m_sessionId;
    auto* w = new QDBusPendingCallWatcher(m_system.asyncCall(msg, callLimitMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        watch(reply.isValid() ? reply.value().path() : QStringLiteral("/org/freedesktop/login1/session/auto"));
    });
}

void ScreenLock::watch(const QString& path) {
    m_path = path;
    m_system.connect(login1, path, propsIface, "PropertiesChanged", this,
                     SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    poll();
}

void ScreenLock::propertiesChanged(const QString& iface, const QVariantMap& changed, const QStringList&) {
    if (iface == sessionIface && changed.contains("LockedHint")) set(changed.value("LockedHint").toBool());
}

void ScreenLock::poll() {
    if (m_path.isEmpty() || m_pending) return;
    m_pending = true;
    QDBusMessage msg;
    if (m_useScreensaver) {
        msg = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                             "org.freedesktop.ScreenSaver", "GetActive");
    } else {
        msg = QDBusMessage::createMethodCall(login1, m_path, propsIface, "Get");
        msg << sessionIface << QStringLiteral("LockedHint");
    }
    auto* w = new QDBusPendingCallWatcher((m_useScreensaver ? m_session : m_system).asyncCall(msg, callLimitMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_pending = false;
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // A session without LockedHint: only the screensaver can tell.
            if (!m_useScreensaver && reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
                qCDebug(lcRemote) << "no LockedHint:" << reply.errorMessage();
                m_useScreensaver = true;
            }
            return;
        }
        QVariant v = reply.arguments().first();
        if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
        set(v.toBool());
    });
}

void ScreenLock::set(bool locked) {
    if (m_locked.exchange(locked) != locked) emit lockedChanged(locked);
}
