#pragma once
// Whether the session's screen is locked, cached from logind's LockedHint
// (its change signal and a slow poll), or from the screensaver when the
// session has no LockedHint. Read from any thread without blocking.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>

class ScreenLock : public QObject {
    Q_OBJECT
public:
    // The machine's system and session buses; the session from $XDG_SESSION_ID.
    static ScreenLock& shared();
    ScreenLock(QDBusConnection system, QDBusConnection session, const QString& sessionId = {},
               QObject* parent = nullptr);

    bool locked() const { return m_locked.load(); }

signals:
    void lockedChanged(bool locked);

private:
    void findSession();
    void watch(const QString& path);
    void poll();
    void set(bool locked);
    Q_SLOT void propertiesChanged(const QString& iface, const QVariantMap& changed, const QStringList& invalidated);

    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_sessionId;
    QString m_path;  // the logind session object, once known
    bool m_useScreensaver = false;
    bool m_pending = false;
    QTimer m_poll;
    std::atomic<bool> m_locked = false;
};
