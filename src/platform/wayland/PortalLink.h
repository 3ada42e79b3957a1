#pragma once
// Screen sharing's one portal session on a Wayland desktop, from the screen
// server's side: started when a viewer's capture opens (acquire) and closed
// when it closes (release), or started alone when the person presses "Allow"
// on the Remote page (request). The restore token that Start answers is
// kept through `saveToken` and passed to the next session, so the desktop
// asks once. The frames (PortalScreenSource) and the input (inputSink) of
// the running session are handed out from here.
//
// The object and its signals live on the main thread (PortalSession needs
// its event loop); acquire(), release(), state() and the input sink may be
// used from any thread.

#include "platform/InputSink.h"
#include "platform/ScreenSource.h"
#include "platform/wayland/PortalSession.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class PortalInput;

class PortalLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The stored restore token, and where a new one goes (empty: forget it).
        std::function<QString()> loadToken;
        std::function<void(const QString&)> saveToken;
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
        QDBusUnixFileDescriptor pipeWire;
    };

    // What the Remote page's permission rows show.
    struct Access {
        bool granted = false;  // a session could be started, or a restore token is kept
        bool input = true;     // false: the desktop shares the screen view-only
        QString reason;        // why the last request failed; empty otherwise
    };

    static PortalLink& shared();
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
    void startSession();
    void finished(PortalSession* session, int generation, const PortalSession::Result& result);
    void endSession(const QString& problem);
    void setState(const std::function<void(State&)>& change);

    Options m_options;
    mutable QMutex m_lock;
    State m_state;        // guarded by m_lock
    Access m_access;      // guarded by m_lock
    std::atomic<int> m_users = 0;  // captures that want the session, counted at once on any thread
    PortalSession* m_session = nullptr;  // main thread; the one running or starting
    std::shared_ptr<Inputs> m_inputs;
};
