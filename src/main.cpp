#include "app/Services.h"
#include "app/AppDelegate.h"
#include "app/SelfTests.h"
#include "metrics/Store.h"
#include "platform/AppVersion.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "platform/FontConfigWarmUp.h"
#include "platform/StartupTrace.h"
#include "platform/WindowSystem.h"
#include "ui/FontCheck.h"
#include "ui/Fonts.h"
#include "ui/PaintCensus.h"
#include "updater/Package.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {
// The process list keeps one file open per process it watches (see
// platform/ProcessList.h), half the soft limit on open files at most. Many
// sessions start programs with a soft limit of 1024, select()'s old bound, and
// a far higher hard one; nothing in Vorla or the libraries it uses waits with
// select(), so the soft limit goes up to the hard one (at most 8192).
void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t want = std::min<rlim_t>(limit.rlim_max, 8192);
    if (limit.rlim_cur >= want) return;
    limit.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
}  // namespace

// What this library was built as (see platform/ApplicationLibrary.h); set per
// library by CMake, with the defaults AppVersion gives a build without them.
#ifndef VORLA_APPLICATION_VERSION
#define VORLA_APPLICATION_VERSION "0.0.0"
#endif
#ifndef VORLA_APPLICATION_BUILD
#define VORLA_APPLICATION_BUILD "1"
#endif
extern "C" __attribute__((visibility("default"))) const char* vorla_application_version() {
    return "Vorla " VORLA_APPLICATION_VERSION " (build " VORLA_APPLICATION_BUILD ")";
}

// The application, which the launcher `vorla` (launcher/Launcher.cpp) calls
// with its own command line; see platform/ApplicationLibrary.h.
extern "C" __attribute__((visibility("default"))) int vorla_application_main(int argc, char** argv) {
    // A peer that hangs up (a phone, a relay, an X server that went away) is an
    // error on that socket, never a reason for the whole process to die.
    std::signal(SIGPIPE, SIG_IGN);
    StartupTrace::mark("main");

    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    if (args.size() == 2 && args[1] == QLatin1String("--version")) {
        std::printf("Vorla %s (build %s)\n", qPrintable(AppVersion::version()), qPrintable(AppVersion::build()));
        return 0;
    }

    // The installer of scripts/install.sh: the same checks as an update from the release host.
    if (args.size() >= 2 && args[1] == QLatin1String("--install-package")) {
        if (args.size() < 3 || args.size() > 4) {
            std::fprintf(stderr, "usage: vorla --install-package PACKAGE.zip [FOLDER]\n");
            return 2;
        }
        QCoreApplication app(argc, argv);
        const QString folder = args.size() == 4 ? args[3] : QDir::homePath() + QStringLiteral("/.local/opt");
        const Package::Installed done = QCoro::waitFor(Package::installFile(args[2], folder));
        std::fprintf(done.ok ? stdout : stderr, "%s\n", qPrintable(done.message));
        return done.ok ? 0 : 1;
    }

    if (const auto which = SelfTests::requestedSwitch(args)) {
        // The diagnostics print to the console and never connect to a display,
        // so a stale DISPLAY (an ssh session that is gone) cannot stop them.
        QCoreApplication app(argc, argv);
        Defaults::shared().setArgumentOverrides(Defaults::parseArgumentOverrides(args.mid(1)));
        return SelfTests::run(*which);
    }

    // A second launch only hands over to the first: it needs no display either.
    {
        QCoreApplication probe(argc, argv);
        if (AppDelegate::forwardToRunningInstance()) {
            std::printf("%s\n", qPrintable(AppDelegate::alreadyRunningLine(args.mid(1))));
            return 0;
        }
    }

    raiseOpenFileLimit();
    // The tray's first image needs the font list; fontconfig reads it meanwhile.
    FontConfigWarmUp::start();

    // In a Wayland session with XWayland, the windows go through XWayland,
    // where they are placed at the tray icon (see WindowSystem.h).
    WindowSystem::Choice windowSystem;
    QApplication app(argc, argv);
    StartupTrace::mark("application");
    windowSystem.applied();
    QApplication::setApplicationName(QStringLiteral("Vorla"));
    QApplication::setApplicationVersion(AppVersion::version());
    QApplication::setDesktopFileName(QStringLiteral("vorla"));
    // Fusion follows the application palette, which carries the light and dark appearances.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Closing the last window leaves Vorla running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's raster painter splits every large fill (a card's background, a
    // gradient, a big icon) into slices for the global pool and waits for
    // them: on a window this size that woke a thread per core, kept for half
    // a minute, for fills that take well under a millisecond. Vorla itself
    // gives the global pool no work (see platform/Async.h).
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    StartupTrace::mark("style");

    Defaults::shared().setArgumentOverrides(Defaults::parseArgumentOverrides(args.mid(1)));
    // The tray items choose between the D-Bus tray and XEmbed on the session
    // bus's answer, which arrives through the event loop: asked before the
    // fonts load, it is there as soon as the loop runs.
    Desktop::shared().statusNotifierTray();
    FontConfigWarmUp::finish();
    StartupTrace::mark("fontconfig");
    applyUiFont();
    StartupTrace::mark("font");
    // A missing icon or text font is said now on stderr, and in the main window.
    FontCheck::check();
    StartupTrace::mark("font check");
    // Counts what is painted when the environment asks (VORLA_PAINT_CENSUS, bench/compare.sh -c).
    if (PaintCensus* census = PaintCensus::installFromEnvironment(&app))
        QObject::connect(&Services::store(), &Store::passFinished, census, &PaintCensus::markPass);
    AppDelegate& delegate = AppDelegate::shared();
    StartupTrace::mark("delegate");
    // Before anything can see this instance: a quit signal from then on ends it in order.
    delegate.watchSessionEnd();
    delegate.listenForReopen();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.aboutToQuit(); });
    StartupTrace::mark("launching");
    delegate.start();
    // A quit that came while start-up ran its own event loop ended that loop, not this one.
    if (delegate.isTerminating()) return 0;
    if (StartupTrace::enabled()) QTimer::singleShot(0, [] { StartupTrace::mark("event loop"); });
    return app.exec();
}
