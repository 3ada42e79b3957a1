#include "app/AppDelegate.h"

#include "app/StatusBarController.h"
#include "app/Wiring.h"
#include "devmode/DevManager.h"
#include "metrics/Store.h"
#include "pages/MainWindow.h"
#include "pages/Router.h"
#include "platform/Defaults.h"
#include "platform/Taskbar.h"
#include "power/PowerManager.h"
#include "remote/PushAlerts.h"
#include "remote/RemoteServer.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "updater/Updater.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <unistd.h>

namespace {
QString reopenSocketName() { return QStringLiteral("vorla-reopen-%1").arg(::getuid()); }
}  // namespace

AppDelegate& AppDelegate::shared() {
    static AppDelegate* instance = new AppDelegate();
    return *instance;
}

quint16 startupRemotePort() { return remotePortSetting(); }

void AppDelegate::applicationDidFinishLaunching() {
    Store& store = Store::shared();
    Wiring::connectSubsystems(store);
    AppIconLook::apply(LookStore::shared().look());
    LookStore::applyAppearance(LookStore::shared().appearance());
    PushAlerts::shared().observe();
    // The tray items; the delegate owns the controller (its QObject child) for the life of the process.
    StatusBarController::clearStaleStatusItemState();
    new StatusBarController(store, true, this);
    DevManager::shared().resumeLeftovers();
    Updater::shared().autoCheckIfNeeded();

    m_window = new MainWindow();
    m_window->show();

    if (Defaults::shared().boolValue("debugCloseWindow")) {
        QTimer::singleShot(4000, this, [this] {
            if (m_window && m_window->windowTitle() == QLatin1String("Vorla")) m_window->close();
        });
    }
    if (Defaults::shared().boolValue("remoteOn")) {
        const bool running = store.server().start(startupRemotePort());
        store.setRemoteRunning(running);
        store.setNeeds(running ? remoteNeed : Need(), QStringLiteral("remote"));
        store.applyRemoteControl();
    }
    applyDockSetting();
}

// "showDock" stored as false leaves the window out of the taskbar, but never
// while no tray is there to bring Vorla back.
void AppDelegate::applyDockSetting() {
    const QJsonValue v = Defaults::shared().value("showDock");
    const bool hide = v.isBool() && !v.toBool() && QSystemTrayIcon::isSystemTrayAvailable();
    if (m_window) Taskbar::setSkipTaskbar(m_window, hide);
}

bool AppDelegate::applicationShouldTerminate() {
    PowerManager& pm = PowerManager::shared();
    if (!pm.lidActive || !pm.lidByUs() || pm.lidSafetyRevert) return true;
    QMessageBox box;
    box.setText(L(QStringLiteral("Lid-closed mode is still on")));
    box.setInformativeText(L(QStringLiteral("Your Mac will not sleep when the lid is closed until you turn this off.")));
    // Button texts treat "&" as a mnemonic marker.
    auto button = [](const QString& english) { return L(english).replace(QLatin1Char('&'), QStringLiteral("&&")); };
    QPushButton* turnOff = box.addButton(button(QStringLiteral("Turn off & quit")), QMessageBox::AcceptRole);
    QPushButton* quitAnyway = box.addButton(button(QStringLiteral("Quit anyway")), QMessageBox::DestructiveRole);
    box.addButton(button(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == turnOff) {
        pm.setLid(false);
        return true;
    }
    return box.clickedButton() == quitAnyway;
}

void AppDelegate::applicationWillTerminate() { DevManager::shared().releaseAllForQuit(); }

void AppDelegate::requestQuit() {
    if (applicationShouldTerminate()) QApplication::quit();
}

void AppDelegate::applicationShouldHandleReopen() { showMainWindow(); }

// A minimised window comes back too: raising alone leaves it in the taskbar.
void AppDelegate::showMainWindow(std::optional<Page> page) {
    if (page) Router::shared().setPage(page);
    if (!m_window) m_window = new MainWindow();
    m_window->bringForward();
}

bool AppDelegate::forwardToRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(reopenSocketName());
    if (!socket.waitForConnected(300)) return false;
    socket.write("reopen\n");
    socket.waitForBytesWritten(300);
    socket.disconnectFromServer();
    return true;
}

void AppDelegate::listenForReopen() {
    m_reopen = new QLocalServer(this);
    m_reopen->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(reopenSocketName());   // a stale socket from a crashed run
    if (!m_reopen->listen(reopenSocketName())) return;
    connect(m_reopen, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_reopen->nextPendingConnection()) {
            // A client that leaves without a word must not leave its socket behind.
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine()) return;   // wait for the whole line
                if (s->readLine().startsWith("reopen")) applicationShouldHandleReopen();
                s->disconnectFromServer();
            });
        }
    });
}
