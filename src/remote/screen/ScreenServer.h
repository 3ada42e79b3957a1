#pragma once
// Screen sharing with the paired phone: a WebSocket server on its own thread
// ("vorla.screen") that admits one viewer by a sealed hello, streams JPEG
// frames of the primary monitor with one frame in flight, and hands the
// viewer's input to an input sink on a thread of the input's own
// (InputQueue), so that typing never holds the picture. The screen and the input come from the
// factories it is handed (ScreenBackend: the X server's or the portal's);
// the remote service builds the one the application uses, with the backend
// app/ chose.

#include "platform/InputSink.h"
#include "remote/relay/RelayApi.h"
#include "remote/screen/ScreenCapture.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

class ScreenHost;

// How long the server waits; tests shorten them.
struct ScreenTimings {
    int helloMs = 5000;      // a connection must say hello within this
    int handshakeMs = 5000;  // WebSocket opening handshake
    int beatMs = 3000;       // heartbeat period
    int silenceMs = 15000;   // a viewer silent for longer is closed
    int typingMs = 500;      // text-field focus check
    int cursorFirstMs = 200;
    int cursorMs = 1000 / 15;
    int farewellMs = 2000;  // for the phone's answer to a close frame
};

class ScreenServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        ScreenTimings timings;
        // The frames' source; none: a capture (CaptureSource) of makeScreen's screen.
        std::function<std::unique_ptr<FrameSource>()> makeSource;
        // The screen the capture reads (ScreenBackend's); none: the capture
        // reports that there is no screen to read.
        std::function<std::unique_ptr<ScreenSource>()> makeScreen;
        // Where the viewer's input goes (ScreenBackend's); none: nowhere,
        // the screen is shared view-only.
        std::function<std::unique_ptr<InputSink>()> makeInput;
        std::function<bool()> locked;       // none: the session's lock state (ScreenLock)
        std::function<bool()> textFocused;  // any thread; none: false
        // Whether the desktop takes the viewer's input now (any thread);
        // none: whenever makeInput is given.
        std::function<bool()> takesInput;
        bool badge = true;          // show the viewer badge on this machine's screen
        bool loopbackOnly = false;  // listen on 127.0.0.1 only, not on every interface
        // Called on the server's thread when a frame has left: nanoseconds
        // from its grab until the socket had written it.
        std::function<void(qint64)> onFrameSent;
    };

    explicit ScreenServer(Options options, QObject* parent = nullptr);
    ~ScreenServer() override;

    // Main thread. Listens on `port` while enabled with a non-empty code;
    // a new code drops the viewer. Port 0 takes any free port. Without
    // `screen` the socket answers API requests only: a hello is told that
    // sharing is off.
    void apply(bool enabled, const QString& token, int port, bool screen = true);
    // Any thread: answers the sealed API requests of the socket's
    // connections (ScreenApi); none: they get no answer.
    void setApiHandler(RelayApi::Serve serve);
    // Main thread: ends the current viewer's session.
    void disconnectViewer();
    // Main thread: the desktop has granted capture since the last problem
    // of the capture; that problem is over (a port problem is not).
    void forgetCaptureProblem();

    // Published state, main thread; `changed` follows every change.
    bool running() const { return m_running; }
    QString problem() const { return m_problem; }
    QString viewerName() const { return m_viewer; }
    quint16 listeningPort() const { return m_port; }

    static constexpr int maxWaiting = 8;  // connections waiting for their hello
    static constexpr int maxApiOnly = 8;  // connections admitted by an API request, without hello
    // Close code and reason for a connection whose first box does not open.
    static constexpr quint16 wrongCodeClose = 4001;
    static const QString& wrongCodeReason();
    static const QString& screenOffReason();
    static constexpr qint64 messageLimit = 1 << 20;  // incoming message and frame size

signals:
    void changed();

private:
    friend class ScreenHost;
    void publish(bool running, quint16 port, const QString& problem, bool setProblem);
    void publishViewer(const QString& name);
    // The current viewer got its first frame.
    void publishViewing();

    Options m_o;
    QThread m_thread;
    ScreenHost* m_host = nullptr;
    bool m_running = false;
    quint16 m_port = 0;
    QString m_problem;
    QString m_viewer;
    bool m_badgeShown = false;
};
