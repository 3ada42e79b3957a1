#include "app/AppDelegate.h"
#include "app/Services.h"

#include "app/RemoteWiring.h"
#include "app/SessionEnd.h"
#include "app/StatusBarController.h"
#include "app/Wiring.h"
#include "devmode/DevManager.h"
#include "metrics/Store.h"
#include "pages/MainWindow.h"
#include "pages/Router.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "platform/DisplayBackend.h"
#include "platform/Log.h"
#include "platform/MemoryTrim.h"
#include "platform/StartupTrace.h"
#include "platform/StatusNotifierItem.h"
#include "power/PowerManager.h"
#include "remote/RemoteService.h"
#include "remote/push/PushAlerts.h"
#include "ui/FocusRing.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "updater/Updater.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPixmapCache>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <unistd.h>

QString AppDelegate::reopenSocketPath() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) dir = QDir::tempPath();
    return dir + QStringLiteral("/vorla-reopen-%1").arg(::getuid());
}

QString AppDelegate::alreadyRunningLine(const QStringList& arguments) {
    QString line = QStringLiteral("Vorla is already running; its window was brought forward.");
    // The running instance keeps its own settings; "-key value" pairs apply to a new start only.
    if (!Defaults::parseArgumentOverrides(arguments).isEmpty())
        line += QStringLiteral(" Quit it first to start with these arguments.");
    return line;
}

bool AppDelegate::trayAvailable() { return StatusItem::trayAvailable(); }

AppDelegate& AppDelegate::shared() {
    static AppDelegate* instance = new AppDelegate();
    return *instance;
}

void AppDelegate::start() {
    Store& store = Services::store();
    StartupTrace::mark("store");
    // The portal link, if this session needs one, goes with the application
    // object, after the service's threads (ended by the post routine below).
    const ScreenBackend screen = RemoteWiring::screenBackendFor(
        displayBackendFor(QProcessEnvironment::systemEnvironment()), Defaults::shared(), QCoreApplication::instance());
    // VORLA_REMOTE_LOOPBACK: the server answers on 127.0.0.1 only and is not
    // advertised (tests that run the program, several at once).
    RemoteService::Options options;
    options.loopbackOnly = !qEnvironmentVariableIsEmpty("VORLA_REMOTE_LOOPBACK");
    m_remote = new RemoteService(store, Defaults::shared(), screen, options);
    StartupTrace::mark("remote service");
    // Its threads must end before the process's exit handlers tear down
    // OpenSSL and X under them: it goes with the application's own clean-up.
    qAddPostRoutine([] { delete AppDelegate::shared().m_remote.data(); });
    Wiring::connectSubsystems(*m_remote);
    AppIconLook::apply(LookStore::shared().look());
    LookStore::applyAppearance(LookStore::shared().appearance());
    // Tab and the keys that act show where the focus is in every window.
    FocusRing::shared();
    m_remote->alerts().observe();
    StartupTrace::mark("wiring");
    // A tray that has not answered by trayAnswerWaitMs opens the window (see
    // below) before the items settle for XEmbed: Qt's own tray check, which
    // that runs, waits on the session bus's tray for as long as it stays
    // silent (25 s), and the window must not wait behind it. Armed before the
    // items' own wait, it runs first.
    if (Desktop::shared().statusNotifierTray().state() == StatusNotifierTray::State::unknown)
        QTimer::singleShot(StatusItem::trayAnswerWaitMs, this, [this] { openWindowAtLaunch(); });
    // The tray items; the delegate owns the controller (its QObject child) for the life of the process.
    new StatusBarController(store, Defaults::shared(), true, this);
    StartupTrace::mark("tray items");
    // The only instance now: what writes of a killed run left beside the settings file goes.
    Defaults::shared().removeLeftoverTemps();
    Services::devManager().resumeLeftovers();
    // Before anything of this run can install: what a cut-short update left goes first.
    Updater::shared().removeLeftovers();
    Updater::shared().autoCheckIfNeeded();

    StartupTrace::mark("updater");
    if (Defaults::shared().flag(Settings::Key::RemoteOn)) m_remote->serveAsSet();

    // The window opens once the tray items are with the tray: building it is
    // the longest step of the start, and the icons need not wait for it. The
    // items learn which tray there is from the session bus's first answer (or
    // settle for XEmbed after trayAnswerWaitMs); the window follows that
    // answer, after the items have taken it.
    StatusNotifierTray& tray = Desktop::shared().statusNotifierTray();
    if (tray.state() == StatusNotifierTray::State::unknown) {
        connect(
            &tray, &StatusNotifierTray::stateChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { openWindowAtLaunch(); }); }, Qt::SingleShotConnection);
    } else {
        QTimer::singleShot(0, this, [this] { openWindowAtLaunch(); });
    }
}

void AppDelegate::openWindowAtLaunch() {
    if (m_launchWindowOpened) return;
    m_launchWindowOpened = true;
    // A reopen request that came first has shown it already.
    if (!m_window) {
        window();
        m_window->show();
        StartupTrace::mark("window shown");
    }
    if (Defaults::shared().flag(Settings::Key::DebugCloseWindow)) {
        QTimer::singleShot(4000, this, [this] {
            if (m_window && m_window->windowTitle() == QLatin1String("Vorla")) m_window->close();
        });
    }
    applyTaskbarEntrySetting();
}

MainWindow* AppDelegate::window() {
    if (!m_window) {
        m_window = new MainWindow(Services::store(), Defaults::shared());
        m_window->installEventFilter(this);
        StartupTrace::mark("window built");
    }
    return m_window;
}

// "showDock" stored as false leaves the window out of the taskbar, but never
// while no tray is there to bring Vorla back.
void AppDelegate::applyTaskbarEntrySetting() {
    const bool hide = !Defaults::shared().flag(Settings::Key::ShowTaskbarEntry) && trayAvailable();
    if (m_window) Desktop::shared().setSkipTaskbar(m_window, hide);
}

bool AppDelegate::quitRequested() {
    PowerManager& pm = Services::powerManager();
    if (!pm.lidActive() || !pm.lidByUs() || pm.lidSafetyRevert()) return true;
    QMessageBox box;
    box.setText(L(QStringLiteral("Lid-closed mode is still on")));
    box.setInformativeText(
        L(QStringLiteral("Your computer will not sleep when the lid is closed until you turn this off.")));
    // Button texts treat "&" as a mnemonic marker.
    auto button = [](const QString& english) { return L(english).replace(QLatin1Char('&'), QStringLiteral("&&")); };
    QPushButton* turnOff = box.addButton(button(QStringLiteral("Turn off & quit")), QMessageBox::AcceptRole);
    QPushButton* quitAnyway = box.addButton(button(QStringLiteral("Quit anyway")), QMessageBox::DestructiveRole);
    box.addButton(button(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == turnOff) {
        // Quits only once lid-closed mode is off; the answer now is "not yet".
        [](PowerManager* power) -> QCoro::Task<void> {
            co_await power->setLid(false);
            QApplication::quit();
        }(&pm);
        return false;
    }
    return box.clickedButton() == quitAnyway;
}

void AppDelegate::aboutToQuit() {
    if (m_released.exchange(true)) return;
    qCDebug(lcApp) << "quit: resuming the processes this run stopped";
    Services::devManager().releaseAllForQuit();
}

void AppDelegate::requestQuit() {
    if (quitRequested()) QApplication::quit();
}

void AppDelegate::quitWithoutAsking() {
    aboutToQuit();
    m_terminating = true;
    // Queued, so a request that arrives before the event loop runs still ends it;
    // exit() rather than quit(): no window may veto, and a dialog's own loop ends too.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

void AppDelegate::watchSessionEnd() {
    // Saving at logout resumes what this run stopped but keeps Vorla running:
    // the user may cancel the logout.
    new SessionEnd([this] { quitWithoutAsking(); }, [] { Services::devManager().releaseAllForQuit(); }, this);
    // Touches no widget: only the release, which must not be skipped.
    std::atexit([] {
        AppDelegate::shared().aboutToQuit();
        // exit() while the application still lives (Qt's answer to a lost X
        // server): network and server threads are still at work, and tearing
        // the libraries down under them can crash. Leave at once instead.
        if (QCoreApplication::instance()) {
            std::fflush(nullptr);
            ::_exit(1);
        }
    });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == m_window) {
        // Decided after the window handled the event, since it may refuse to close.
        QTimer::singleShot(0, this, [this] { quitIfNothingCanReopen(); });
        // Once the page views are gone and a quick reopen had its chance.
        QTimer::singleShot(releaseDelayMs, this, [this] { releaseClosedWindow(); });
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::quitIfNothingCanReopen() {
    if ((m_window && m_window->isVisible()) || trayAvailable()) return;
    StatusNotifierTray& tray = Desktop::shared().statusNotifierTray();
    if (tray.state() == StatusNotifierTray::State::unknown) {
        // The panel has not answered yet (a busy machine): decide once it has,
        // rather than quit while the item may be on the panel.
        connect(
            &tray, &StatusNotifierTray::stateChanged, this, [this] { quitIfNothingCanReopen(); },
            Qt::SingleShotConnection);
        return;
    }
    qCDebug(lcApp) << "quit: the window closed and no tray can bring it back";
    quitWithoutAsking();
}

void AppDelegate::releaseClosedWindow() {
    if (!m_window || m_window->isVisible() || !trayAvailable()) return;
    m_window->releaseNativeWindow();
    // The taskbar state belongs to the native window.
    applyTaskbarEntrySetting();
    QPixmapCache::clear();
    MemoryTrim::releaseFreeHeap();
    const qint64 kb = MemoryTrim::releaseCleanFilePages();
    qCDebug(lcApp) << "window closed: released" << kb << "kB of program pages";
}

void AppDelegate::secondLaunch() {
    qCDebug(lcApp) << "reopen: bringing the main window forward";
    showMainWindow();
}

// A minimised window comes back too: raising alone leaves it in the taskbar.
void AppDelegate::showMainWindow(std::optional<Page> page) {
    if (page) Router::shared().setPage(page);
    window()->bringForward();
}

bool AppDelegate::forwardToRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(reopenSocketPath());
    if (!socket.waitForConnected(300)) return false;
    socket.write("reopen\n");
    socket.waitForBytesWritten(300);
    socket.disconnectFromServer();
    return true;
}

void AppDelegate::listenForReopen() {
    m_reopen = new QLocalServer(this);
    m_reopen->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(reopenSocketPath());  // a stale socket from a crashed run
    if (!m_reopen->listen(reopenSocketPath())) {
        qCWarning(lcApp) << "no single-instance socket:" << m_reopen->errorString();
        return;
    }
    connect(m_reopen, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_reopen->nextPendingConnection()) {
            // A client that leaves without a word must not leave its socket behind.
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine()) return;  // wait for the whole line
                if (s->readLine().startsWith("reopen")) secondLaunch();
                s->disconnectFromServer();
            });
        }
    });
}
