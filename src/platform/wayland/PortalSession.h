#pragma once
// Screen sharing and input on a Wayland desktop: one xdg-desktop-portal
// session that is both a RemoteDesktop session (keyboard and pointer) and a
// ScreenCast session (one monitor), started once the user has allowed it in
// the desktop's own dialog. start() runs the steps in order:
//
//   RemoteDesktop.CreateSession
//   RemoteDesktop.SelectDevices   keyboard | pointer, persist_mode 2, the stored restore token
//   ScreenCast.SelectSources      one monitor, the pointer as metadata (or drawn in)
//   RemoteDesktop.Start           the dialog; answers the streams and a new restore token
//   ScreenCast.OpenPipeWireRemote the connection that carries the frames
//
// Where the desktop's portal has no RemoteDesktop (wlroots' portal), the
// session is a ScreenCast session only, and the result says input is not
// available. Keeping the restore token (Result::restoreToken) lets the next
// session start without asking again. Each interface keeps its own grants, so
// a token is passed only to the interface that issued it (Result::grant).
//
// Main thread only; nothing here blocks: every step is awaited.

#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/ShareSession.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

class PortalSession : public ShareSession {
    Q_OBJECT
public:
    // Portal constants (device, source and cursor-mode bits).
    static constexpr uint keyboard = 1, pointer = 2;
    static constexpr uint monitor = 1;
    static constexpr uint cursorHidden = 1, cursorEmbedded = 2, cursorMetadata = 4;
    static constexpr uint persistUntilRevoked = 2;

    enum class Outcome {
        started,
        cancelled,  // the user dismissed the desktop's dialog (response 1)
        noPortal,   // no screen-cast portal on this desktop
        closed,     // the session was closed (by the desktop, or by close()) before it started
        failed,     // a step failed: the portal answered "other" (response 2), an error reply, no PipeWire connection
    };

    struct Stream {
        quint32 node = 0;  // the PipeWire node id
        QPoint position;   // where the monitor lies on the desktop, when told
        QSize size;        // its size in the desktop's (logical) pixels, when told
        uint sourceType = 0;
    };

    // The interface a restore token belongs to.
    enum class Grant { remoteDesktop, screenCast };

    struct Result {
        Outcome outcome = Outcome::failed;
        QString detail;  // what failed, for the log
        // The portal's answer to the step that failed (1 cancelled, 2 any
        // other failure); 0 when no answer came.
        uint response = 0;
        bool inputAvailable = false;  // a RemoteDesktop session with keyboard or pointer granted
        uint devices = 0;             // keyboard | pointer, as granted
        QList<Stream> streams;
        // Keep it: the next session passes it and is not asked again. Empty
        // when the desktop gave none (it will ask next time).
        QString restoreToken;
        Grant grant = Grant::remoteDesktop;  // whose token it is
        // The desktop's portal can keep a grant (persist_mode) for the
        // session's interface: RemoteDesktop 2 or later, ScreenCast 4 or later.
        bool canPersist = false;
        // The desktop draws the pointer into the frames (asked for where it
        // offers no pointer metadata); otherwise the stream's metadata may say
        // where it is, or nothing does.
        bool pointerInFrames = false;
        QDBusUnixFileDescriptor pipeWire;  // the connection for PipeWireStream::start

        bool started() const { return outcome == Outcome::started; }
        // The problem text for the Remote page; empty when started.
        QString problemText() const;
    };

    struct Options {
        // From the previous session of each interface, if any.
        QString remoteDesktopToken;
        QString screenCastToken;
        bool cursorAsMetadata = true;  // else drawn into the frames
        int callTimeoutMs = 25000;     // each call's own reply (not the user's answer)
        // How long a request still waits for its answer after the desktop
        // closed the session under it: GNOME's backend closes the session
        // before it answers a cancelled Start.
        int answerAfterCloseMs = 2000;
    };

    explicit PortalSession(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalSession() override;

    // Once per object. The result owns the PipeWire connection.
    QCoro::Task<Result> start(Options options);
    // Closes the session (and a request still waiting for the user). The
    // closed() signal follows only for a session the portal closed itself.
    void close() override;

    QString sessionHandle() const { return m_session; }
    // A RemoteDesktop session (input possible) rather than ScreenCast only.
    bool remoteDesktop() const { return m_remoteDesktop; }
    bool isClosed() const override { return m_closed; }

    static QString inputUnavailableText();

signals:
    // The desktop is asked to start sharing with no kept grant: its dialog
    // may now wait for the person at the computer.
    void askingPerson();

private slots:
    void onClosed(const QVariantMap& details);
    void onPortalGone();

private:
    QCoro::Task<PortalResponse> step(QString interface, QString method, QVariantList leading, QVariantMap options);
    Result failure(Outcome outcome, const QString& detail);
    Result failure(const PortalResponse& response, const QString& what);
    void watchSession();

    QDBusConnection m_bus;
    Options m_options;
    QString m_session;
    bool m_startedOnce = false;
    bool m_remoteDesktop = false;
    bool m_closed = false;
    bool m_closedByDesktop = false;
    QPointer<PortalRequest> m_pending;
    class QDBusServiceWatcher* m_watcher = nullptr;
};
