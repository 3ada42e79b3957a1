#include "app/SelfTests.h"

#include "app/Services.h"

#include "devmode/DevManager.h"
#include "devmode/DevSampler.h"
#include "platform/DesktopEntries.h"
#include "platform/ProcessSignals.h"
#include "platform/UserProcesses.h"

#include "metrics/HwmonFans.h"
#include "metrics/HwmonTemps.h"
#include "metrics/MetricReader.h"
#include "platform/Defaults.h"
#include "platform/Dump.h"
#include "platform/Inhibitors.h"
#include "platform/Shell.h"
#include "platform/PowerBackend.h"
#include "power/PowerManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <functional>

std::optional<QString> SelfTests::requestedSwitch(const QStringList& args) {
    for (const char* s : {"--selftest", "--selftest-dev", "--selftest-devactions", "--selftest-power"})
        if (args.contains(QLatin1String(s))) return QString::fromLatin1(s);
    return std::nullopt;
}

namespace {
void timed(const char* label, const std::function<QString()>& step) {
    QElapsedTimer clock;
    clock.start();
    const QString result = step();
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("%s %.3fs %s\n", label, seconds, qPrintable(result));
    std::fflush(stdout);
}
}  // namespace

// Times six readers on a fresh reader of their own; the store is not created.
void SelfTests::readerTimings() {
    MetricReader reader;
    timed("cpu", [&] { return Dump::of(reader.cpu()); });
    timed("gpu", [&] { return Dump::of(reader.gpu()); });
    timed("temps", [] {
        HwmonTemps temps;
        return QString::number(temps.read().size());
    });
    timed("fans", [] {
        const auto fans = HwmonFans::open();
        return fans ? Dump::of(fans->fans()) : QStringLiteral("[]");
    });
    timed("netProcs", [&] { return QString::number(reader.netProcs().size()); });
    timed("bt", [&] { return QString::number(reader.bluetooth().size()); });
}

namespace {
void line(const QString& text) {
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

QString optionalBool(std::optional<bool> v) {
    return v ? QStringLiteral("Optional(%1)").arg(*v ? "true" : "false") : QStringLiteral("nil");
}

// Turns the event loop for `ms`, so that awaited work and timers run.
void pause(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

template <typename T>
void awaitTask(QCoro::Task<T>&& task) {
    bool done = false;
    auto wrap = [&]() -> QCoro::Task<void> {
        co_await task;
        done = true;
    };
    auto t = wrap();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
}

// Keep awake on a manager of its own, then the state readers on the stand-in's
// live output. The user's stored power keys are put back afterwards, and lid-closed
// mode is never touched.
void powerSelfTest() {
    using Settings::Key;
    const Key keys[] = {Key::PowerDuration, Key::PowerActive, Key::PowerEnd, Key::PowerStart};
    QJsonObject saved;
    for (Key k : keys) saved.insert(Settings::name(k), Defaults::shared().storedValue(Settings::name(k)));
    auto spin = [](const std::function<bool()>& done, int ms) {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    {
        PowerManager::Options options;
        options.restore = false;
        options.lidControl = false;
        PowerManager pm(Defaults::shared(), Services::store(), options);
        pm.setDuration(60);
        pm.start();
        // The locks are asked for asynchronously. Waiting for logind's
        // answers, not a fixed time: a busy machine may answer late, and
        // the calls' own time limits (one after the other) bound the wait.
        constexpr int kLocksMs = 2 * Inhibitors::kTimeoutMs + 1000;
        spin([&] { return pm.holding() || (!pm.requestPending() && pm.lockProblem()); }, kLocksMs);
        std::printf("start: holding=%d remaining=%.1f\n", pm.holding() ? 1 : 0, pm.remaining().value_or(-1));
        pm.extend(1800);
        std::printf("extend: remaining=%.1f\n", pm.remaining().value_or(-1));
        pm.stop();
        spin([&] { return !pm.requestPending(); }, kLocksMs);
        std::printf("stop: holding=%d assertions=%d\n", pm.holding() ? 1 : 0, pm.assertionCount());
    }
    for (Key k : keys) {
        const QJsonValue v = saved.value(Settings::name(k));
        if (v.isUndefined())
            Defaults::shared().remove(k);
        else
            Defaults::shared().set(k, v);
    }

    PowerBackend backend;
    const PowerSettings custom = backend.read();
    const auto locks = backend.locks();
    const QVector<SleepHolder> holders = locks ? SleepHolders::fromLocks(*locks) : QVector<SleepHolder>{};
    const PowerProfile& current = backend.onAC() ? custom.ac : custom.battery;
    QString general = QStringLiteral("System-wide power settings:\n");
    if (locks && LidClosedMode::lidLockCount(*locks) > 0) general += QStringLiteral(" SleepDisabled\t\t1\n");
    general += QStringLiteral("Currently in use:\n sleep                %1\n").arg(current.sleep);
    if (custom.displayKnown) general += QStringLiteral(" displaysleep         %1\n").arg(current.displaySleep);
    std::printf(
        "custom: battery sleep=%d displaysleep=%d lowpowermode=%d; ac sleep=%d displaysleep=%d lowpowermode=%d\n",
        custom.battery.sleep, custom.battery.displaySleep, custom.lowBattery ? 1 : 0, custom.ac.sleep,
        custom.ac.displaySleep, custom.lowAC ? 1 : 0);
    std::printf("holders: %d\n", int(holders.size()));
    for (const auto& h : holders)
        std::printf("  pid=%d process=%s kind=%s reason=%s\n", h.pid, qPrintable(h.process), qPrintable(h.kind),
                    qPrintable(h.reason));
    std::printf("general:\n%s", qPrintable(general));
    std::fflush(stdout);
}
}  // namespace

void SelfTests::devItems() {
    DevSampler sampler;
    const auto apps = DesktopEntries::load();
    DevSampler::group(sampler.procs(), apps.get());
    QThread::msleep(2000);
    for (const DevItem& item : DevSampler::group(sampler.procs(), apps.get())) {
        std::printf("%-26s %-10s procs=%-3d ram=%7.0fMB cpu=%6.1f%% watts=%5.2f stopped=%d\n", qPrintable(item.name),
                    qPrintable(devKindTitle(item.kind)), int(item.procs.size()), item.ramMB(), item.cpu(), item.watts(),
                    item.stoppedCount());
    }
    std::fflush(stdout);
}

void SelfTests::devActions() {
    DevSampler sampler;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("120")});
    // Without a child there is no pid: no signal may go out (a pid of 0 would
    // reach this program's own process group).
    const qint32 pid = child.waitForStarted(30000) ? qint32(child.processId()) : 0;
    sampler.procs();
    const auto state = [&]() -> std::optional<bool> {
        if (pid <= 1) return std::nullopt;
        for (const DevProc& p : sampler.procs())
            if (p.id == pid) return p.stopped;
        return std::nullopt;
    };
    const auto sendToChild = [&](int sig) {
        if (pid <= 1) return;
        ProcessSignals::Target target;
        target.pid = pid;
        if (const auto refused = ProcessSignals::send(target, sig); refused != ProcessSignals::Refusal::none) {
            std::fprintf(stderr, "signal %d to the child (pid %d) refused: %d\n", sig, pid, int(refused));
            std::fflush(stderr);
        }
    };
    // The sampler reads /proc as the Developer page does; on a busy machine
    // the child and its stops show there late, so each step waits on what
    // the sampler sees (a fixed pause was too short under load).
    const auto until = [&](const std::function<bool(std::optional<bool>)>& ok) {
        QDeadlineTimer deadline(20000);
        std::optional<bool> now = state();
        while (!ok(now) && !deadline.hasExpired()) {
            QThread::msleep(20);
            now = state();
        }
        return now;
    };
    // Why the sampler does not see the child, for whoever reads a failure.
    const auto unseen = [&](const char* step) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray text = pid > 1 && stat.open(QIODevice::ReadOnly) ? stat.readAll().trimmed() : QByteArray("-");
        std::fprintf(stderr, "%s: the child (pid %d, %s, %s) is not among the sampler's processes; /proc says: %s\n",
                     step, pid, child.state() == QProcess::Running ? "running" : "not running",
                     qPrintable(child.errorString()), text.constData());
        std::fflush(stderr);
    };
    if (!until([](std::optional<bool> s) { return s.has_value(); })) unseen("at the start");
    sendToChild(SIGSTOP);
    const std::optional<bool> stopped = until([](std::optional<bool> s) { return s == true; });
    if (!stopped) unseen("after SIGSTOP");
    line(QStringLiteral("after SIGSTOP stopped = ") + optionalBool(stopped));
    sendToChild(SIGCONT);
    const std::optional<bool> continued = until([](std::optional<bool> s) { return s == false; });
    if (!continued) unseen("after SIGCONT");
    line(QStringLiteral("after SIGCONT stopped = ") + optionalBool(continued));
    sendToChild(SIGTERM);
    if (pid > 1) child.waitForFinished(3000);

    // The desktop's calculator, through its desktop entry.
    const auto apps = DesktopEntries::load();
    const DesktopEntries::Entry* calc = apps->withCategory(QStringLiteral("Calculator"));
    if (!calc) {
        line(QStringLiteral("Calculator not found"));
        return;
    }
    const DesktopEntries::Entry entry = *calc;
    // Only a calculator this test starts is acted on; one the user runs already is left alone.
    QSet<qint32> before;
    for (const DevProc& p : sampler.procs()) before.insert(p.id);
    const auto calcItem = [&]() -> std::optional<DevItem> {
        DevItem item{QStringLiteral("app:") + entry.desktopPath, entry.name, DevKind::app, entry.desktopPath, {}, 0};
        for (const DevProc& p : sampler.procs()) {
            if (before.contains(p.id)) continue;
            const auto* e = apps->forExecutable(p.path);
            if (e && e->desktopPath == entry.desktopPath) item.procs.append(p);
        }
        return item.procs.isEmpty() ? std::nullopt : std::optional<DevItem>(item);
    };
    // Opens through the desktop entry, as the Developer page's Wake does; no
    // window is asked to close here (the diagnostics never use a display).
    DevManager::Options options;
    DevManager dm(Defaults::shared(), options);
    dm.settleMs = 800;
    QProcess::startDetached(entry.exec.front(), entry.exec.mid(1));
    pause(2000);
    const auto item = calcItem();
    if (!item) {
        line(QStringLiteral("Calculator not found"));
        return;
    }
    line(QStringLiteral("calculator procs: %1").arg(item->procs.size()));
    awaitTask(dm.hibernate(*item));
    pause(2000);
    line(QStringLiteral("after hibernate running = %1  hibernated entries = %2")
             .arg(calcItem() ? "true" : "false")
             .arg(dm.hibernated.size()));
    if (!dm.hibernated.isEmpty()) {
        // The woken calculator is a new process, also this test's.
        awaitTask(dm.wake(dm.hibernated.front()));
        pause(3000);
    }
    line(QStringLiteral("after wake running = %1  hibernated entries = %2")
             .arg(calcItem() ? "true" : "false")
             .arg(dm.hibernated.size()));
    if (const auto again = calcItem()) {
        awaitTask(dm.quit(*again));
        pause(2000);
        line(QStringLiteral("after quit running = %1").arg(calcItem() ? "true" : "false"));
    }
    dm.releaseAllForQuit();
}

int SelfTests::run(const QString& which) {
    if (which == QLatin1String("--selftest")) {
        readerTimings();
        return 0;
    }
    if (which == QLatin1String("--selftest-dev")) {
        devItems();
        return 0;
    }
    if (which == QLatin1String("--selftest-devactions")) {
        devActions();
        return 0;
    }
    if (which == QLatin1String("--selftest-power")) {
        powerSelfTest();
        return 0;
    }
    std::printf("%s: not available in this build\n", qPrintable(which));
    std::fflush(stdout);
    return 0;
}
