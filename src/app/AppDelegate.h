#pragma once
// Start-up, reopen and quit of the running application.

#include "metrics/Page.h"
#include "pages/MainWindow.h"
#include "remote/RemoteService.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <optional>

class QLocalServer;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    static AppDelegate& shared();

    // Builds and shows everything once the event loop's application exists:
    // remote access, the tray items, the main window.
    void start();
    // A quit was asked for: answers whether it may go ahead now (asks while
    // lid-closed mode is ours).
    bool quitRequested();
    // Resumes what this run stopped. Runs once, whichever way the process ends.
    void aboutToQuit();
    // A second launch asked this instance to come forward.
    void secondLaunch();

    void showMainWindow(std::optional<Page> page = std::nullopt);
    MainWindow* mainWindow() const { return m_window; }

    // Single instance: answers true when another instance took the request
    // (this process should exit), false when this process is the first.
    static bool forwardToRunningInstance();
    void listenForReopen();
    // The single-instance socket: in $XDG_RUNTIME_DIR (else the temporary
    // folder) as a full path, so shells with different TMPDIR meet.
    static QString reopenSocketPath();
    // What a second launch prints after handing over to the running instance.
    static QString alreadyRunningLine(const QStringList& arguments);

    // Shows or leaves out the main window's taskbar entry ("showDock").
    void applyTaskbarEntrySetting();

    // Quit through the confirmation path.
    void requestQuit();
    // Quit without asking: the clean-up, then the event loop ends. For the
    // session's end, quit signals, and the window closed with no tray to return to.
    void quitWithoutAsking();
    bool isTerminating() const { return m_terminating; }
    // Connects the session's end and the quit signals to quitWithoutAsking,
    // and runs the clean-up at exit() too (Qt ends the process that way when
    // the X server goes first at logout).
    void watchSessionEnd();

    // Whether a tray can show Vorla's items; without one, the window is the
    // only way back and closing it quits.
    static bool trayAvailable();

    // The window closed to the tray: gives back what it used (its native
    // window and shared image, which showing it makes anew where it was;
    // cached pixmaps; the heap's free pages; program pages only it ran).
    // Runs releaseDelayMs after the close, unless the window is back.
    // After the window closed: quits unless a tray can bring it back, once
    // the panel has said whether it has one.
    void quitIfNothingCanReopen();
    void releaseClosedWindow();
    static constexpr int releaseDelayMs = 2000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppDelegate() = default;
    // The window shown at launch, once the tray items are with the tray.
    void openWindowAtLaunch();
    // The main window, built on first use.
    MainWindow* window();
    QPointer<MainWindow> m_window;
    bool m_launchWindowOpened = false;
    QLocalServer* m_reopen = nullptr;
    // Remote access, built at launch and deleted with the application.
    QPointer<RemoteService> m_remote;
    std::atomic<bool> m_released{false};
    bool m_terminating = false;
};
