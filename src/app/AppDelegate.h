#pragma once
// Start-up, reopen and quit of the running application.

#include "metrics/Page.h"
#include "pages/MainWindow.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>


class QLocalServer;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    static AppDelegate& shared();

    // The launch steps, in order.
    void applicationDidFinishLaunching();
    // Answers whether the application may quit now (asks while lid-closed mode is ours).
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    // A second launch asked this instance to come forward.
    void applicationShouldHandleReopen();

    void showMainWindow(std::optional<Page> page = std::nullopt);
    MainWindow* mainWindow() const { return m_window; }

    // Single instance: answers true when another instance took the request
    // (this process should exit), false when this process is the first.
    static bool forwardToRunningInstance();
    void listenForReopen();

    void applyDockSetting();

    // Quit through the confirmation path.
    void requestQuit();

private:
    AppDelegate() = default;
    QPointer<MainWindow> m_window;
    QLocalServer* m_reopen = nullptr;
};

// "remotePort" as stored when it is a whole number 1..65535, else 8765.
quint16 startupRemotePort();
