#include "devmode/DevManager.h"

#include "metrics/Format.h"
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "platform/DesktopEntries.h"
#include "platform/Log.h"
#include "platform/ProcessSignals.h"
#include "platform/Shell.h"
#include "platform/UserProcesses.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <chrono>
#include <csignal>
#include <unistd.h>

using Settings::Key;

namespace {
// Starts a desktop entry's program, or an executable, detached and without a shell.
bool openApp(const QString& appPath) {
    QStringList argv;
    if (appPath.endsWith(QLatin1String(".desktop"))) {
        const auto apps = DesktopEntries::load({QFileInfo(appPath).absolutePath() + QStringLiteral("/..")});
        if (const auto* e = apps->forDesktopPath(QFileInfo(appPath).absoluteFilePath()))
            argv = e->exec;
        else
            for (const auto& entry : apps->entries())
                if (QFileInfo(entry.desktopPath).canonicalFilePath() == QFileInfo(appPath).canonicalFilePath())
                    argv = entry.exec;
    } else if (QFileInfo(appPath).isExecutable()) {
        argv = {appPath};
    }
    if (argv.isEmpty()) return false;
    const QString program = argv.takeFirst();
    return QProcess::startDetached(program, argv, QDir::homePath());
}

// A helper's marker is not part of its program's name.
QString programName(const QString& storedName) {
    for (const char* s : {" (Renderer)", " (GPU)", " (Plugin)"})
        if (storedName.endsWith(QLatin1String(s))) return storedName.chopped(qsizetype(strlen(s)));
    return storedName;
}
}  // namespace

DevManager::DevManager(Defaults& settings, Options options, QObject* parent)
    : QObject(parent), m_settings(settings), m_options(std::move(options)) {
    DevSampler::Options so;
    so.procRoot = m_options.procRoot;
    so.sysRoot = m_options.sysRoot;
    so.uid = m_options.uid;
    so.selfPid = m_options.selfPid;
    m_sampler = std::make_shared<DevSampler>(so);
    if (!m_options.open) m_options.open = openApp;

    const Defaults& d = m_settings;
    m_mode = devModeFromTitle(d.get(Key::DevMode).toString()).value_or(DevMode::hibernate);
    const double resume = d.get(Key::DevResume).toDouble();
    m_resumeAfter = resume == std::floor(resume) && resume >= 0 && resume < 1e6 ? int(resume) : 0;
    for (const auto& v : d.get(Key::DevExcluded).toArray())
        if (v.isString()) m_excluded.insert(v.toString());
    bool older = false;
    if (const auto list = DevStore::decodeHibernated(d.get(Key::DevHibernated).toString().toUtf8(), &older)) {
        hibernated = *list;
        // Records of an earlier version: stored once in today's form.
        if (older) saveHib();
    }
}

DevManager::~DevManager() { m_tasks.drain(); }

QDateTime DevManager::now() const { return m_options.now ? m_options.now() : QDateTime::currentDateTimeUtc(); }

void DevManager::setMode(DevMode mode) {
    m_mode = mode;
    m_settings.set(Key::DevMode, devModeTitle(mode));
    emit changed();
}

void DevManager::setResumeAfter(int minutes) {
    m_resumeAfter = minutes;
    m_settings.set(Key::DevResume, minutes);
    emit changed();
}

void DevManager::setExcluded(const QSet<QString>& ids) {
    m_excluded = ids;
    QJsonArray a;
    for (const auto& id : ids) a.append(id);
    m_settings.set(Key::DevExcluded, a);
    emit changed();
}

double DevManager::totalRAM() const {
    double sum = 0;
    for (const auto& item : items) sum += item.ramMB();
    return sum;
}

QVector<DevItem> DevManager::includedItems() const {
    QVector<DevItem> out;
    for (const auto& item : items)
        if (!m_excluded.contains(item.id) && !item.frozen()) out.append(item);
    return out;
}

bool DevManager::anyFrozenOrHibernated() const {
    if (!hibernated.isEmpty()) return true;
    return std::any_of(items.cbegin(), items.cend(), [](const DevItem& i) { return i.frozen(); });
}

// ---- Scan loop

void DevManager::beginWatching() {
    ++m_watchers;
    if (m_timer) return;
    scan();
    m_timer = new QTimer(this);
    m_timer->setInterval(scanEveryMs);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &DevManager::scan);
    m_timer->start();
}

void DevManager::endWatching() {
    m_watchers = std::max(0, m_watchers - 1);
    if (m_watchers == 0 && m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

void DevManager::scan() {
    if (m_scanning) return;
    m_scanning = true;
    scanTask();
}

void DevManager::watchAppFolders(const QStringList& folders) {
    if (!m_appWatcher) {
        m_appWatcher = new QFileSystemWatcher(this);
        connect(m_appWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_appsStale = true; });
    }
    const QStringList have = m_appWatcher->directories();
    for (const QString& f : folders)
        if (!have.contains(f)) m_appWatcher->addPath(f);
}

DevManager::ScanJob DevManager::scanJob() {
    // Built outside the coroutine: temporaries of a conditional inside a
    // coroutine body are mishandled by GCC 12.
    ScanJob job;
    job.sampler = m_sampler;
    job.apps = m_apps;
    job.reload = m_appsStale || !m_apps;
    m_appsStale = false;
    job.dirs = m_options.desktopDirs;
    if (job.dirs.isEmpty()) job.dirs = DesktopEntries::dataDirs();
    job.procRoot = m_options.procRoot;
    return job;
}

DevManager::ScanResult DevManager::ScanJob::operator()() const {
    ScanResult out;
    out.apps = reload ? std::shared_ptr<const DesktopEntries>(DesktopEntries::load(dirs)) : apps;
    out.items = DevSampler::group(sampler->procs(), out.apps.get());
    out.bootTime = UserProcesses::bootTime(procRoot);
    return out;
}

QCoro::Task<void> DevManager::scanTask() {
    const Async::Tasks::Running running(m_tasks);
    const ScanJob job = scanJob();
    const ScanResult r = co_await Async::run(job);
    if (job.reload) {
        m_apps = r.apps;
        watchAppFolders(r.apps->folders());
    }
    m_bootTime = r.bootTime;
    publish(r.items);
}

void DevManager::publish(QVector<DevItem> list) {
    const QVector<IOProc> gpu = m_options.gpuProcs ? m_options.gpuProcs() : QVector<IOProc>{};
    dropEndedFrozen();
    for (auto& item : list) {
        for (DevProc& p : item.procs)
            p.pausedHere = m_frozen.contains(p.id) && m_frozenStart.value(p.id) == p.startTime;
        double sum = 0;
        for (const auto& g : gpu)
            if (std::any_of(item.procs.cbegin(), item.procs.cend(), [&](const DevProc& p) { return p.id == g.id; }))
                sum += g.a;
        item.gpu = sum;
    }
    items = std::move(list);
    scanned = true;
    m_scanning = false;
    ++m_tick;
    QHash<QString, const DevItem*> running;
    QSet<QString> ids;
    for (const auto& item : items) {
        ids.insert(item.id);
        if (item.appPath) running.insert(*item.appPath, &item);
    }
    // An application that takes a moment to quit is still listed by the
    // scans right after its hibernation: only a program opened again since
    // the record was made ends the record.
    hibernated.erase(std::remove_if(hibernated.begin(), hibernated.end(),
                                    [&](const HibernatedItem& h) {
                                        if (h.kind != QLatin1String("app") || !h.appPath) return false;
                                        const DevItem* item = running.value(*h.appPath);
                                        return item && startedAfter(*item, h.date);
                                    }),
                     hibernated.end());
    for (auto it = quitAsked.begin(); it != quitAsked.end();)
        it = ids.contains(it.key()) ? std::next(it) : quitAsked.erase(it);
    emit changed();
}

void DevManager::saveHib() {
    m_settings.set(Key::DevHibernated, QString::fromUtf8(DevStore::encodeHibernated(hibernated)));
}

// ---- Tools

QFuture<QString> DevManager::run(const QString& path, const QStringList& arguments) {
    return Async::runTool([path, arguments] { return shell(path, arguments, 120000); });
}

DevManager::EmulatorInfo DevManager::emulatorInfoOf(const DevItem& item) {
    EmulatorInfo info;
    const auto vm = std::find_if(item.procs.cbegin(), item.procs.cend(),
                                 [](const DevProc& p) { return p.path.contains(QLatin1String("qemu-system")); });
    if (vm == item.procs.cend()) return info;
    static const QRegularExpression avdArg(QStringLiteral("-avd\\s+(\\S+)"));
    if (const auto m = avdArg.match(vm->cmdline); m.hasMatch()) info.avd = m.captured(1);
    const qsizetype at = vm->path.indexOf(QLatin1String("/emulator/"));
    if (at >= 0) {
        const QString sdk = vm->path.left(at);
        info.emulator = sdk + QStringLiteral("/emulator/emulator");
        const QFileInfo adb(sdk + QStringLiteral("/platform-tools/adb"));
        if (adb.isFile() && adb.isExecutable()) info.adb = adb.absoluteFilePath();
    }
    return info;
}

QCoro::Task<DevManager::EmulatorInfo> DevManager::emulatorInfo(DevItem item) {
    // The command line comes with the sample; nothing needs to run.
    co_return emulatorInfoOf(item);
}

bool DevManager::startedAfter(const DevItem& item, const QDateTime& when) const {
    // Without the boot time the start times cannot be placed, and a program
    // still quitting would look like one opened again: keep the record.
    if (!m_bootTime) return false;
    const qint64 tps = UserProcesses::ticksPerSecond();
    const qint64 whenMs = when.toMSecsSinceEpoch();
    return std::any_of(item.procs.cbegin(), item.procs.cend(), [&](const DevProc& p) {
        return *m_bootTime * 1000 + qint64(p.startTime) * 1000 / tps > whenMs;
    });
}

// ---- Actions on one item

ProcessSignals::Refusal DevManager::checkTarget(const DevProc& p, std::optional<qint32> sameSession) const {
    const ProcessSignals::Target t{
        p.id, p.startTime ? std::optional<quint64>(p.startTime) : std::nullopt, {}, sameSession};
    return ProcessSignals::check(t, m_options.procRoot, m_options.uid, m_options.selfPid);
}

bool DevManager::sendChecked(const DevProc& p, int sig, std::optional<qint32> sameSession) {
    const ProcessSignals::Target t{
        p.id, p.startTime ? std::optional<quint64>(p.startTime) : std::nullopt, {}, sameSession};
    ProcessSignals::Refusal r;
    if (m_options.deliver) {
        r = checkTarget(p, sameSession);
        if (r == ProcessSignals::Refusal::none && !m_options.deliver(p.id, sig)) r = ProcessSignals::Refusal::failed;
    } else {
        r = ProcessSignals::send(t, sig, m_options.procRoot);
    }
    if (r != ProcessSignals::Refusal::none)
        qCDebug(lcDev) << "signal" << sig << "to" << p.id << p.name << "refused:" << ProcessSignals::refusalName(r);
    return r == ProcessSignals::Refusal::none;
}

void DevManager::writeFrozen() {
    QJsonArray a;
    for (const auto& s : DevStore::encodeFrozen(m_frozen)) a.append(s);
    m_settings.set(Key::DevFrozen, a);
}

int DevManager::signal(const QVector<DevProc>& procs, int sig) {
    int delivered = 0;
    for (const DevProc& p : procs) {
        if (sig == SIGSTOP) {
            // Recorded before the stop: a crash right after it still leaves
            // the record the next start continues from.
            const bool had = m_frozen.contains(p.id);
            m_frozen.insert(p.id, p.name);
            m_frozenStart.insert(p.id, p.startTime);
            writeFrozen();
            if (sendChecked(p, sig)) {
                ++delivered;
            } else if (!had) {
                m_frozen.remove(p.id);
                m_frozenStart.remove(p.id);
                writeFrozen();
            }
        } else {
            if (sendChecked(p, sig)) ++delivered;
            if (sig == SIGCONT) {
                m_frozen.remove(p.id);
                m_frozenStart.remove(p.id);
                continueWrappers(p);
            }
            writeFrozen();
        }
    }
    return delivered;
}

// Wrappers that pass job control on (script -qc, su, runuser) stop
// themselves when their child stops, to tell their own parent; nothing
// continues them when Vorla continues the child, and the terminal shows the
// command as stopped for good. They go on with the child.
void DevManager::continueWrappers(const DevProc& p) {
    static const QSet<QString> wrappers{QStringLiteral("script"), QStringLiteral("su"), QStringLiteral("runuser")};
    const auto child = UserProcesses::statOf(m_options.procRoot, p.id);
    if (!child) return;
    qint32 up = child->ppid;
    for (int depth = 0; depth < 8 && up > 1; ++depth) {
        const auto st = UserProcesses::statOf(m_options.procRoot, up);
        if (!st || st->state != 'T') return;
        // su and runuser run as root: their program link is not readable, their short name is.
        QString name = UserProcesses::exeBaseName(UserProcesses::exePathOf(m_options.procRoot, up));
        if (name.isEmpty()) name = QString::fromUtf8(st->comm);
        if (!wrappers.contains(name)) return;
        DevProc w;
        w.id = up;
        w.name = name;
        w.startTime = st->startTime;
        sendChecked(w, SIGCONT, child->session);
        up = st->ppid;
    }
}

void DevManager::dropEndedFrozen() {
    bool dropped = false;
    for (auto it = m_frozen.begin(); it != m_frozen.end();) {
        const auto st = UserProcesses::statOf(m_options.procRoot, it.key());
        const quint64 start = m_frozenStart.value(it.key());
        if (st && st->state != 'Z' && (!start || st->startTime == start)) {
            ++it;
            continue;
        }
        m_frozenStart.remove(it.key());
        it = m_frozen.erase(it);
        dropped = true;
    }
    if (dropped) writeFrozen();
}

int DevManager::sendEach(const QVector<DevProc>& procs, int sig) {
    int delivered = 0;
    for (const DevProc& p : procs)
        if (sendChecked(p, sig)) ++delivered;
    return delivered;
}

bool DevManager::pause(const DevItem& item) {
    const bool stopped = signal(item.procs, SIGSTOP) > 0;
    scan();
    return stopped;
}

void DevManager::wake(const DevItem& item) {
    signal(item.resumeTargets(), SIGCONT);
    scan();
}

// The coroutines below keep their locals at function scope and use no
// switch: GCC 12 misplaces locals of case blocks across a suspension.
QCoro::Task<bool> DevManager::hibernate(DevItem item) {
    const Async::Tasks::Running running(m_tasks);
    EmulatorInfo info;
    HibernatedItem record;
    bool done = false;
    if (item.kind == DevKind::emulator) {
        info = emulatorInfoOf(item);
        record = {item.id, item.name, QStringLiteral("emu"), {}, info.avd, info.emulator, now()};
        remember(record);
        done = co_await quit(item);
        // Nothing could be ended: there is nothing to wake later either.
        if (!done) forget(record.id);
    } else if (item.kind == DevKind::browser) {
        done = signal(item.frozenTargets(), SIGSTOP) > 0;
        setMessage(item.name + QStringLiteral(": tabs hibernated (0% CPU). Use Wake to bring them back."));
    } else if (item.kind == DevKind::app) {
        record = {item.id, item.name, QStringLiteral("app"), item.appPath, {}, {}, now()};
        done = terminateApp(item);
        if (done) remember(record);
    } else {
        setMessage(QStringLiteral("Dev servers can't be hibernated. Use Pause or Off."));
    }
    scan();
    co_return done;
}

void DevManager::setMessage(const QString& text) {
    message = text;
    emit changed();
}

void DevManager::remember(const HibernatedItem& record) {
    hibernated.erase(std::remove_if(hibernated.begin(), hibernated.end(),
                                    [&](const HibernatedItem& h) { return h.id == record.id; }),
                     hibernated.end());
    hibernated.append(record);
    saveHib();
    emit changed();
}

QCoro::Task<void> DevManager::settle() {
    // A timer of its own that outlives the wake-up: the coroutine resumes
    // inside the timer's signal, so the timer must not die with the frame.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->start(settleMs);
    co_await qCoro(timer).waitForTimeout();
    timer->deleteLater();
}

bool DevManager::anyRunning(const DevItem& item) const {
    return std::any_of(item.procs.cbegin(), item.procs.cend(), [&](const DevProc& p) {
        const auto st = UserProcesses::statOf(m_options.procRoot, p.id);
        return st && st->state != 'Z' && (!p.startTime || st->startTime == p.startTime);
    });
}

QCoro::Task<QVector<DevItem>> DevManager::stillRunning(QVector<DevItem> asked) {
    QElapsedTimer waited;
    QTimer* timer = nullptr;
    waited.start();
    for (;;) {
        asked.erase(std::remove_if(asked.begin(), asked.end(), [this](const DevItem& i) { return !anyRunning(i); }),
                    asked.end());
        if (asked.isEmpty() || waited.elapsed() >= quitWaitMs) break;
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->start(100);
        co_await qCoro(timer).waitForTimeout();
        timer->deleteLater();
    }
    co_return asked;
}

DevManager::QuitStep DevManager::quitStep(const DevItem& item) {
    QuitStep step;
    if (item.kind == DevKind::emulator) {
        const EmulatorInfo info = emulatorInfoOf(item);
        if (info.adb) {
            step.tool = run(*info.adb, {QStringLiteral("emu"), QStringLiteral("kill")});
            step.asked = true;
            return step;
        }
        step.asked = sendEach(item.procs, SIGTERM) > 0;
    } else if (item.kind == DevKind::server) {
        step.asked = sendEach(item.procs, SIGTERM) > 0;
    } else {
        step.asked = terminateApp(item);
    }
    step.tool = QtFuture::makeReadyFuture(QString());
    return step;
}

QCoro::Task<bool> DevManager::quit(DevItem item) {
    const Async::Tasks::Running running(m_tasks);
    quitAsked.insert(item.id, now());
    signal(item.resumeTargets(), SIGCONT);
    const QuitStep step = quitStep(item);
    co_await step.tool;
    co_await settle();
    scan();
    co_return step.asked;
}

bool DevManager::terminateApp(const DevItem& item) {
    signal(item.resumeTargets(), SIGCONT);
    if (item.appPath && m_options.closeWindows) {
        // Closing a window ends a process as surely as a signal: the same
        // checks decide whose windows may be asked.
        QSet<qint32> pids;
        for (const auto& p : item.procs)
            if (checkTarget(p) == ProcessSignals::Refusal::none) pids.insert(p.id);
        // An application with windows closes them itself, asking about unsaved work.
        if (!pids.isEmpty() && m_options.closeWindows(pids)) return true;
    }
    return sendEach(item.procs, SIGTERM) > 0;
}

void DevManager::forceQuit(const DevItem& item) {
    for (const DevProc& p : item.procs) {
        sendChecked(p, SIGCONT);
        sendChecked(p, SIGKILL);
    }
    quitAsked.remove(item.id);
    emit changed();
    QTimer::singleShot(settleMs, this, [this] { scan(); });
}

QCoro::Task<void> DevManager::wake(HibernatedItem record) {
    const Async::Tasks::Running running(m_tasks);
    if (record.kind == QLatin1String("app")) {
        if (record.appPath) m_options.open(*record.appPath);
    } else if (record.kind == QLatin1String("emu")) {
        if (record.avd && record.emulatorPath) launchEmulator(*record.emulatorPath, *record.avd);
    }
    forget(record.id);
    setMessage(wakingMessage(record.name));
    co_return;
}

QString DevManager::wakingMessage(const QString& name) {
    return QStringLiteral("Waking ") + name + QStringLiteral("\u2026");
}

void DevManager::launchEmulator(const QString& emulator, const QString& avd) {
    QProcess launcher;
    launcher.setProgram(emulator);
    launcher.setArguments({QStringLiteral("-avd"), avd});
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    launcher.startDetached();
}

void DevManager::forget(const QString& id) {
    hibernated.erase(
        std::remove_if(hibernated.begin(), hibernated.end(), [&](const HibernatedItem& h) { return h.id == id; }),
        hibernated.end());
    saveHib();
    emit changed();
}

// ---- All items

DevManager::PowerDownText DevManager::powerDownText(const QVector<DevItem>& list, DevMode mode) {
    PowerDownText t;
    const int n = int(list.size());
    t.title = devModeTitle(mode) + QLatin1Char(' ') + QString::number(n) + QStringLiteral(" item") +
              (n == 1 ? QString() : QStringLiteral("s")) + QLatin1Char('?');
    QStringList lines;
    for (const auto& item : list)
        lines << QStringLiteral("\u2022 ") + item.name + QStringLiteral(", ") +
                     fmtBytes(double(qint64(item.ramMB() * 1048576.0)));
    t.lines = lines.join(QLatin1Char('\n'));
    switch (mode) {
    case DevMode::hibernate:
        t.sentence =
            QStringLiteral("Apps, simulators and emulators will quit and can be woken later; browser tabs freeze.");
        break;
    case DevMode::pause:
        t.sentence = QStringLiteral("They will freeze and use no CPU, GPU or battery until resumed.");
        break;
    case DevMode::quit: t.sentence = QStringLiteral("They will quit now. Unsaved work may be lost."); break;
    }
    t.button = devModeTitle(mode) + QStringLiteral(" all");
    return t;
}

QString DevManager::doneMessage(int n, DevMode mode) {
    const char* verb = mode == DevMode::pause ? "paused" : mode == DevMode::quit ? "closed" : "hibernated";
    return QStringLiteral("Done: ") + QString::number(n) + QStringLiteral(" item") +
           (n == 1 ? QString() : QStringLiteral("s")) + QLatin1Char(' ') + QLatin1String(verb) + QLatin1Char('.');
}

QCoro::Task<void> DevManager::powerDownAll(Confirm confirm) {
    Ask ask;
    if (confirm) ask = [confirm](const PowerDownText& text) { return QtFuture::makeReadyFuture(confirm(text)); };
    return powerDownAll(std::move(ask));
}

QCoro::Task<void> DevManager::powerDownAll(Ask ask) {
    const Async::Tasks::Running running(m_tasks);
    const QVector<DevItem> list = includedItems();
    const int n = int(list.size());
    if (n == 0) {
        setMessage(QStringLiteral("Nothing to power down."));
        co_return;
    }
    bool confirmed = false;
    QFuture<bool> answer;
    if (ask) {
        const PowerDownText text = powerDownText(list, m_mode);
        answer = ask(text);
        confirmed = co_await answer;
    }
    if (!confirmed) co_return;
    busy = true;
    emit changed();
    DevItem current;
    // The message counts what was done: an item whose every process was
    // refused (the desktop's, Vorla's) or had gone is not counted.
    int done = 0;
    bool acted = false;
    // Apps asked to quit for their hibernation; counted once they have quit.
    QVector<DevItem> asked;
    QVector<DevItem> stayed;
    for (qsizetype i = 0; i < list.size(); ++i) {
        current = list[i];
        if (m_mode == DevMode::quit)
            acted = co_await quit(current);
        else if (m_mode == DevMode::pause || current.kind == DevKind::server)
            acted = pause(current);
        else
            acted = co_await hibernate(current);
        if (acted && current.kind == DevKind::app && m_mode == DevMode::hibernate)
            asked.append(current);
        else if (acted)
            ++done;
    }
    // An app may stay: it asks about unsaved work, or its window waits for
    // a stopped child. It is not hibernated then: its record goes, and it
    // stays an item that runs (asking it to quit continued its processes).
    if (!asked.isEmpty()) stayed = co_await stillRunning(asked);
    for (const DevItem& item : asked) {
        const bool quitted =
            std::none_of(stayed.cbegin(), stayed.cend(), [&](const DevItem& s) { return s.id == item.id; });
        if (quitted)
            ++done;
        else
            forget(item.id);
    }
    if (m_mode == DevMode::pause && m_resumeAfter > 0) {
        resumeAt = now().addSecs(qint64(m_resumeAfter) * 60);
        armResume();
    }
    setMessage(doneMessage(done, m_mode));
    scan();
    busy = false;
    emit changed();
}

QCoro::Task<void> DevManager::wakeAll() {
    const Async::Tasks::Running running(m_tasks);
    resumeAll();
    const QVector<HibernatedItem> records = hibernated;
    HibernatedItem current;
    for (qsizetype i = 0; i < records.size(); ++i) {
        current = records[i];
        co_await wake(current);
    }
    setMessage(QStringLiteral("Waking everything."));
}

void DevManager::resumeAll() {
    dropEndedFrozen();
    for (const DevItem& item : items) signal(item.resumeTargets(), SIGCONT);
    // What this run stopped and no item shows any more goes on as well.
    QVector<DevProc> rest;
    for (auto it = m_frozen.cbegin(); it != m_frozen.cend(); ++it) {
        DevProc p;
        p.id = it.key();
        p.name = it.value();
        p.startTime = m_frozenStart.value(it.key());
        rest.append(p);
    }
    signal(rest, SIGCONT);
    resumeAt.reset();
    armResume();
    scan();
    emit changed();
}

void DevManager::armResume() {
    if (m_resumeTimer) {
        m_resumeTimer->stop();
        m_resumeTimer->deleteLater();
        m_resumeTimer = nullptr;
    }
    if (!resumeAt) return;
    m_resumeTimer = new QTimer(this);
    m_resumeTimer->setInterval(15000);
    connect(m_resumeTimer, &QTimer::timeout, this, &DevManager::housekeeping);
    m_resumeTimer->start();
}

void DevManager::housekeeping() {
    if (!resumeAt) return;
    if (*resumeAt <= now()) {
        resumeAll();
        setMessage(QStringLiteral("Auto-resumed paused items."));
    }
}

// ---- Launch and quit

void DevManager::resumeLeftovers() {
    // An earlier run ended without continuing what it stopped (it crashed).
    // The pid may have been handed to another process since: only a process
    // that is stopped now, is ours and runs a program of the stored name is
    // continued.
    QStringList entries;
    for (const auto& v : m_settings.get(Key::DevFrozen).toArray())
        if (v.isString()) entries << v.toString();
    for (const auto& e : DevStore::decodeFrozen(entries)) {
        const auto stat = UserProcesses::statOf(m_options.procRoot, e.pid);
        if (!stat || stat->state != 'T') continue;
        const ProcessSignals::Target t{.pid = e.pid, .exeName = programName(e.name)};
        ProcessSignals::Refusal r;
        if (m_options.deliver) {
            r = ProcessSignals::check(t, m_options.procRoot, m_options.uid, m_options.selfPid);
            if (r == ProcessSignals::Refusal::none) m_options.deliver(e.pid, SIGCONT);
        } else {
            r = ProcessSignals::send(t, SIGCONT, m_options.procRoot);
        }
        if (r != ProcessSignals::Refusal::none) {
            qCDebug(lcDev) << "left stopped:" << e.pid << e.name << ProcessSignals::refusalName(r);
            continue;
        }
        // As Resume does: the wrappers that stopped with it go on too.
        DevProc p;
        p.id = e.pid;
        p.name = e.name;
        p.startTime = stat->startTime;
        continueWrappers(p);
    }
    m_settings.remove(Key::DevFrozen);
}

void DevManager::releaseAllForQuit() {
    for (auto it = m_frozen.cbegin(); it != m_frozen.cend(); ++it) {
        DevProc p;
        p.id = it.key();
        p.name = it.value();
        p.startTime = m_frozenStart.value(it.key());
        if (sendChecked(p, SIGCONT)) continueWrappers(p);
    }
    if (m_settings.contains(Key::DevFrozen)) m_settings.remove(Key::DevFrozen);
}
