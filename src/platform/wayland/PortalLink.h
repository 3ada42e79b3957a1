#pragma once
// Screen sharing's one portal session on a Wayland desktop, from the screen
// server's side: started when a viewer's capture opens (acquire) and closed
// when it closes (release), or started alone when the person presses "Allow"
// on the Remote page (request). The restore token that Start answers is
// kept through `saveToken` (per interface) and passed to the next session,
// so the desktop asks once. A GNOME whose portal cannot keep a grant is
// reached through its own remote-desktop interfaces instead (MutterSession),
// with no dialog: only for a viewer's capture, only after the person allowed
// sharing once in the portal's dialog (`saveGrant`), and only while
// `unattended` answers true (sharing and remote control are on). The frames
// (PortalScreenSource) and the input (inputSink) of the running session are
// handed out from here. The application has one, built with the screen
// backend that app/ chooses and kept in the settings it is handed.
//
// The object and its signals live on the main thread (PortalSession needs
// its event loop); acquire(), release(), state() and the input sink may be
// used from any thread.

#include "platform/InputSink.h"
#include "platform/ScreenSource.h"
#include "platform/wayland/PortalSession.h"
#include "platform/wayland/ShareSession.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class Defaults;
class PortalInput;

class PortalLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The stored restore token of an interface, and where a new one goes
        // (empty: forget it).
        std::function<QString(PortalSession::Grant)> loadToken;
        std::function<void(PortalSession::Grant, const QString&)> saveToken;
        // Whether the person allowed sharing in the desktop's dialog, and
        // where that goes (false: the next session asks again).
        std::function<bool()> loadGrant;
        std::function<void(bool)> saveGrant;
        // Whether a viewer may be let in with nobody at the machine, where
        // the portal cannot keep the grant itself. Unset: never.
        std::function<bool()> unattended;
        // Reads one of the desktop's settings for the input (see
        // PortalInput::SettingReader). Unset: GNOME's own tool reads them.
        std::function<QString(const QString& schema, const QString& key)> desktopSetting;
    };

    enum class Phase {
        idle,      // no session
        starting,  // waiting for the portal (and perhaps the person, in the desktop's dialog)
        started,   // sharing
        ended,     // refused, cancelled, failed or closed by the desktop: `problem` says which
    };

    struct State {
        Phase phase = Phase::idle;
        QString problem;
        int generation = 0;  // counts sessions: a source knows whether the state is its session's
        bool inputAvailable = false;
        quint32 node = 0;
        QSize size;
        bool pointerInFrames = false;  // the stream's pictures show the pointer
        // Starting, and the desktop's dialog may be waiting for the person
        // at the computer to allow sharing (no kept grant answered for them).
        bool asking = false;
        QDBusUnixFileDescriptor pipeWire;
    };

    // What the Remote page's permission rows show.
    struct Access {
        bool granted = false;  // a session could be started, or a restore token is kept
        bool input = true;     // false: the desktop shares the screen view-only
        QString reason;        // why the last request failed; empty otherwise
    };

    // Tokens and the grant kept in `settings`, which must outlive the link;
    // unattended sessions while screen sharing and remote control are on.
    static Options settingsOptions(Defaults& settings);
    explicit PortalLink(Options options, QObject* parent = nullptr);
    ~PortalLink() override;

    // Any thread. A viewer's capture wants the session / is done with it.
    void acquire();
    void release();
    State state() const;
    Access access() const;

    // Main thread: asks the desktop now (its dialog, unless a restore token
    // answers), keeping the session only while a capture wants it.
    void request();
    // Main thread: the person took sharing back (a switch turned off, a new
    // pairing code). Every grant and restore token is forgotten, so the next
    // viewer is asked at the machine; a session no capture uses (one asked
    // for from the page, its dialog perhaps still open) ends now, one in use
    // ends when its viewer is let go.
    void revoke();

    // Why a viewer let in with nobody at the machine gets no screen: GNOME's
    // own session did not start (the log says why); the portal's dialog is
    // not shown in its place, and the grant is kept. Short enough for a
    // close frame's reason (123 bytes) with the problem text around it.
    static QString gnomeFailedText();
    // What a viewer's capture says while the desktop's dialog waits.
    static QString askingText();

    // An input sink that sends to whichever session runs; events are
    // dropped while none does (or it is view-only). Any thread.
    std::unique_ptr<InputSink> inputSink();
    // A screen source reading the running session's stream.
    std::unique_ptr<ScreenSource> screenSource();

signals:
    // The phase, the problem or the access changed.
    void changed();

private:
    struct Inputs;
    void startSession(bool atMachine);
    QCoro::Task<void> runSession(bool atMachine, int generation);
    QCoro::Task<bool> unattendedWay();
    void forgetGrants();
    void finished(ShareSession* session, int generation, const PortalSession::Result& result,
                  const std::function<std::shared_ptr<PortalInput>(const PortalSession::Result&)>& makeInput);
    void endSession(const QString& problem);
    void setState(const std::function<void(State&)>& change);

    Options m_options;
    mutable QMutex m_lock;
    State m_state;                      // guarded by m_lock
    Access m_access;                    // guarded by m_lock
    std::atomic<int> m_users = 0;       // captures that want the session, counted at once on any thread
    ShareSession* m_session = nullptr;  // main thread; the one running or starting
    int m_revokedGeneration = -1;       // main thread; a start whose grant was taken back meanwhile
    std::shared_ptr<Inputs> m_inputs;
};
