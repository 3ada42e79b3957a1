#pragma once
// Screen sharing and input through GNOME's own remote-desktop interfaces on
// the session bus (org.gnome.Mutter.RemoteDesktop with
// org.gnome.Mutter.ScreenCast), for a GNOME whose portal cannot keep the
// person's grant (its RemoteDesktop portal is version 1, as in GNOME 43).
// These show no dialog, so the link opens one only after the person allowed
// sharing once in the portal's dialog, and only while sharing and remote
// control are on. start() runs the steps in order:
//
//   RemoteDesktop.CreateSession            the input session, and its SessionId
//   ScreenCast.CreateSession               tied to it by "remote-desktop-session-id"
//   ScreenCast.Session.RecordMonitor       the primary monitor, the pointer as metadata
//   RemoteDesktop.Session.Start            starts both
//   ScreenCast.Stream.PipeWireStreamAdded  the node id; the stream's Parameters its place and size
//
// then connects to the session's own PipeWire daemon, where the compositor
// publishes the node. The result has the portal session's shape, so the
// frames are read the same way; input goes to the remote-desktop session
// (MutterInput). GNOME ties the session to this bus connection: it ends when
// the connection does, and only this connection may send its input.
//
// Main thread only; nothing here blocks: every step is awaited.

#include "platform/wayland/PortalSession.h"
#include "platform/wayland/ShareSession.h"

#include <QDBusConnection>
#include <QString>
#include <qcoro/qcorotask.h>

namespace Mutter {
inline constexpr auto remoteDesktopService = "org.gnome.Mutter.RemoteDesktop";
inline constexpr auto remoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
inline constexpr auto remoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
inline constexpr auto screenCastService = "org.gnome.Mutter.ScreenCast";
// The time since the last input event mutter handled, any device's.
inline constexpr auto idleMonitorService = "org.gnome.Mutter.IdleMonitor";
inline constexpr auto idleMonitorPath = "/org/gnome/Mutter/IdleMonitor/Core";
inline constexpr auto screenCastPath = "/org/gnome/Mutter/ScreenCast";
inline constexpr auto screenCastSession = "org.gnome.Mutter.ScreenCast.Session";
inline constexpr auto screenCastStream = "org.gnome.Mutter.ScreenCast.Stream";

// Whether GNOME's remote-desktop service answers on `bus`.
QCoro::Task<bool> available(QDBusConnection bus, int timeoutMs = 5000);
}  // namespace Mutter

class MutterSession : public ShareSession {
    Q_OBJECT
public:
    // ScreenCast cursor modes.
    static constexpr uint cursorHidden = 0, cursorEmbedded = 1, cursorMetadata = 2;

    struct Options {
        bool cursorAsMetadata = true;  // else drawn into the frames
        int callTimeoutMs = 10000;     // each call's reply
        int streamMs = 10000;          // for the stream's node after Start
    };

    explicit MutterSession(QDBusConnection bus, QObject* parent = nullptr);
    ~MutterSession() override;

    // Once per object. The result owns the PipeWire connection; its
    // outcome is noPortal when GNOME's interfaces are not on the bus.
    QCoro::Task<PortalSession::Result> start(Options options);
    void close() override;
    bool isClosed() const override { return m_closed; }

    // The remote-desktop session's object path, where input goes.
    QString sessionHandle() const { return m_session; }
    // The screen-cast stream's object path, which absolute pointer motion names.
    QString streamPath() const { return m_stream; }

signals:
    void nodeArrived();

private slots:
    void onStreamAdded(uint node);
    void onClosed();

private:
    PortalSession::Result failure(PortalSession::Outcome outcome, const QString& detail);
    QCoro::Task<QDBusMessage> call(QString service, QString path, QString interface, QString method, QVariantList args);

    QDBusConnection m_bus;
    Options m_options;
    QString m_session;      // remote desktop
    QString m_castSession;  // screen cast
    QString m_stream;
    quint32 m_node = 0;
    bool m_startedOnce = false;
    bool m_closed = false;
    bool m_closedByDesktop = false;
    class QDBusServiceWatcher* m_watcher = nullptr;
};
