#pragma once
// Keep-awake the desktop itself honours. GNOME's and KDE's idle daemons blank
// the screen and suspend on their own timers and never read logind's idle
// lock, so while keep awake runs Vorla also holds the desktop portal's
// inhibition (org.freedesktop.portal.Inhibit): suspend, and idle too while
// the display must stay on. The portal keeps it until the Request object it
// returned is closed. Without a portal, the screen saver's own inhibition
// (org.freedesktop.ScreenSaver) stands in for the idle part, under the
// display lock's own name; it has nothing for suspend alone, which logind's
// sleep lock already covers.
//
// Main thread only; nothing blocks.

#include "platform/wayland/PortalRequest.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

class InhibitPortal : public QObject {
    Q_OBJECT
public:
    enum class Held { none, portal, screenSaver };
    static constexpr uint flagSuspend = 4, flagIdle = 8;
    static uint flagsFor(bool displayStaysOn) { return displayStaysOn ? flagSuspend | flagIdle : flagSuspend; }
    static QString reason() { return QStringLiteral("Vorla keep awake"); }
    // The screen saver's lock only ever keeps the display on.
    static QString displayReason() { return QStringLiteral("Vorla keep display on"); }

    explicit InhibitPortal(QDBusConnection sessionBus, QObject* parent = nullptr);
    ~InhibitPortal() override;

    // Holds the inhibition (replacing one already held) and answers what was
    // granted. A release() while this waits wins: nothing stays held.
    QCoro::Task<Held> hold(bool displayStaysOn);
    void release();
    Held held() const { return m_held; }

signals:
    // The portal ended an inhibition it had granted.
    void lost();

private:
    void onResponse(uint code, const QVariantMap& results);

    QDBusConnection m_bus;
    Portal::Responses m_responses;
    Held m_held = Held::none;
    QString m_handle;  // the portal's Request object while held
    bool m_refused = false;
    uint m_cookie = 0;  // the screen saver's, while held
    uint m_generation = 0;
};
