#include "power/PowerManager.h"

#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Shell.h"
#include "platform/SystemPoll.h"
#include "power/PmsetBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <csignal>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

using Settings::Key;

namespace {
const QString kFinished = QString::fromUtf8("Keep awake finished - your Mac can sleep again.");
const QString kNoLocks = QString::fromUtf8("Could not keep your Mac awake: the system refused the sleep locks.");

std::optional<QDateTime> storedDate(Key key) {
    const QJsonValue v = Defaults::shared().value(Settings::name(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(v.toDouble() * 1000.0)));
}
void storeDate(Key key, const std::optional<QDateTime>& date) {
    if (date) Defaults::shared().set(key, double(date->toMSecsSinceEpoch()) / 1000.0);
    else Defaults::shared().remove(key);
}
// Seconds from `a` to `b`, with fraction.
double secondsBetween(const QDateTime& a, const QDateTime& b) { return double(a.msecsTo(b)) / 1000.0; }
// Durations are kept within what a 64-bit count of milliseconds holds, with room to add.
constexpr double kMaxSeconds = 1e12;
double clampSeconds(double s) { return std::isfinite(s) ? std::clamp(s, -kMaxSeconds, kMaxSeconds) : 0.0; }
// The unit names of `systemctl list-units --plain --no-legend`, Vorla's lid units only.
QStringList lidUnitsIn(const QString& listing) {
    QStringList units;
    static const QRegularExpression kUnit(QString::fromUtf8("^vorla-lid-[0-9]+-[0-9]+\\.service$"));
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString unit = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (kUnit.match(unit).hasMatch()) units << unit;
    }
    return units;
}
// systemctl's arguments, made outside the coroutines (GCC 12 cannot keep a
// braced list alive across a suspension).
QStringList listArgs() {
    return {QStringLiteral("--user"), QStringLiteral("list-units"), QStringLiteral("--plain"), QStringLiteral("--no-legend"),
            QStringLiteral("vorla-lid-*.service")};
}
QStringList stopArgs(const QString& unit) { return {QStringLiteral("--user"), QStringLiteral("stop"), unit}; }
QStringList showArgs(const QString& unit) {
    return {QStringLiteral("--user"), QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("RuntimeMaxUSec"),
            QStringLiteral("--value"), unit};
}

QStringList lidRunArgs(const QString& unit, std::optional<qint64> runtimeMax) {
    QStringList args{QStringLiteral("--user"), QStringLiteral("--unit=") + unit, QStringLiteral("--collect"),
                     QStringLiteral("--quiet")};
    if (runtimeMax) args << QStringLiteral("-p") << QStringLiteral("RuntimeMaxSec=%1").arg(*runtimeMax);
    args << QStringLiteral("--") << QStringLiteral("systemd-inhibit") << QStringLiteral("--who=Vorla")
         << QStringLiteral("--why=Lid-closed mode") << QStringLiteral("--what=handle-lid-switch:sleep")
         << QStringLiteral("--mode=block") << QStringLiteral("sleep") << QStringLiteral("infinity");
    return args;
}

// pmset's "-g": lid-closed mode is on.
bool sleepDisabled(const QString& general) {
    static const QRegularExpression kSleepDisabled(QString::fromUtf8("SleepDisabled\\s+1"));
    return kSleepDisabled.match(general).hasMatch();
}
QDateTime plusSeconds(const QDateTime& t, double s) { return t.addMSecs(qint64(std::llround(clampSeconds(s) * 1000.0))); }
// Outside the coroutines: GCC 12 mishandles temporaries with destructors
// inside a co_await expression, so every call with made-up arguments is built here.
struct Reading {
    QString general, assertions, custom;
    QHash<qint32, quint64> starts;
};
QFuture<Reading> readState(const QString& pmset) {
    return Async::runTool([pmset] {
        // A hung helper must not hold a pool thread for ever.
        constexpr int kLimitMs = 15000;
        Reading out;
        out.general = shell(pmset, {QStringLiteral("-g")}, kLimitMs);
        out.assertions = shell(pmset, {QStringLiteral("-g"), QStringLiteral("assertions")}, kLimitMs);
        out.custom = shell(pmset, {QStringLiteral("-g"), QStringLiteral("custom")}, kLimitMs);
        for (const PowerManager::SleepHolder& h : PowerManager::parseHolders(out.assertions))
            out.starts.insert(h.pid, PowerManager::processStartTime(h.pid));
        return out;
    });
}
QCoro::Task<std::optional<InhibitorFd>> askLock(const std::shared_ptr<Inhibitors>& inhibitors, int which) {
    if (which == 0)
        return inhibitors->inhibit(QStringLiteral("idle"), QString::fromLatin1(PowerManager::kWho), QStringLiteral("Vorla keep awake"));
    return inhibitors->inhibit(QStringLiteral("sleep"), QString::fromLatin1(PowerManager::kWho),
                               QStringLiteral("Vorla keep awake (AC)"));
}
QCoro::Task<std::optional<uint>> askDisplayLock(const std::shared_ptr<Inhibitors>& inhibitors) {
    return inhibitors->inhibitDisplay(QStringLiteral("Vorla"), QStringLiteral("Vorla keep display on"));
}
// 0: list Vorla's lid units; 1: stop `unit`; 2: show its RuntimeMaxUSec.
QCoro::Task<PowerManager::RunResult> runSystemctl(const PowerManager::Runner& runner, int verb, const QString& unit) {
    const QStringList args = verb == 0 ? listArgs() : verb == 1 ? stopArgs(unit) : showArgs(unit);
    return runner(QStringLiteral("systemctl"), args, 10000);
}
QCoro::Task<PowerManager::RunResult> runSystemdRun(const PowerManager::Runner& runner, const QStringList& args) {
    return runner(QStringLiteral("systemd-run"), args, 10000);
}
}  // namespace

QString PowerManager::scopeLabel(Scope scope) {
    switch (scope) {
    case Scope::battery: return QString::fromUtf8("Battery only");
    case Scope::ac: return QString::fromUtf8("AC power only");
    case Scope::both: break;
    }
    return QString::fromUtf8("Battery & AC power");
}

std::optional<PowerManager::Scope> PowerManager::scopeFrom(const QString& label) {
    for (Scope s : allScopes())
        if (scopeLabel(s) == label) return s;
    return std::nullopt;
}

const QVector<PowerManager::Duration>& PowerManager::durations() {
    static const QVector<Duration> list{
        {QStringLiteral("15 min"), 900.0},    {QStringLiteral("30 min"), 1800.0},   {QStringLiteral("1 hour"), 3600.0},
        {QStringLiteral("2 hours"), 7200.0},  {QStringLiteral("4 hours"), 14400.0}, {QStringLiteral("8 hours"), 28800.0},
        {QStringLiteral("12 hours"), 43200.0}, {QStringLiteral("24 hours"), 86400.0}, {QStringLiteral("Forever"), std::nullopt},
    };
    return list;
}

bool PowerManager::canEnd(const SleepHolder& holder) {
    return holder.process == QLatin1String("systemd-inhibit") || holder.process == QLatin1String("caffeinate");
}

bool PowerManager::lidByUs() const { return Defaults::shared().flag(Key::PowerLidByUs); }

PowerManager& PowerManager::shared() {
    static PowerManager* instance = [] {
        Options options;
        if (systemPollOff()) {
            // Tests of other parts: no bus, no tools of the machine's.
            const QDBusConnection none(QStringLiteral("vorla-no-system-poll"));
            options.inhibitors = std::make_shared<Inhibitors>(none, none);
            options.readAtStart = false;
            options.lidControl = false;
        } else {
            options.onAC = [] { return PmsetBackend::onAC(); };
        }
        return new PowerManager(options);
    }();
    return *instance;
}

PowerManager::PowerManager(Options options, QObject* parent)
    : QObject(parent),
      m_clock(options.clock ? std::move(options.clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_store(options.store),
      m_inhibitors(options.inhibitors ? std::move(options.inhibitors) : std::make_shared<Inhibitors>()),
      m_pmset(!options.pmset.isEmpty() ? options.pmset
                                       : QCoreApplication::applicationDirPath() + QString::fromUtf8("/vorla-pmset")),
      m_runner(options.runner ? std::move(options.runner) : Runner(&PowerManager::runProgram)),
      m_lidControl(options.lidControl),
      m_onAC(std::move(options.onAC)) {
    Defaults& d = Defaults::shared();
    const double stored = d.number(Key::PowerDuration);
    m_duration = stored < 0 ? std::nullopt : std::optional<double>(clampSeconds(stored));
    m_keepDisplay = d.flag(Key::PowerDisplay);
    m_scope = scopeFrom(d.text(Key::PowerScope)).value_or(Scope::both);
    const double percent = d.number(Key::PowerStopBattery);
    m_stopAtBattery = (percent == std::floor(percent) && std::abs(percent) < 1e9) ? int(percent) : 10;
    m_lidMode = d.flag(Key::PowerLid);

    if (options.restore && d.flag(Key::PowerActive)) {
        const auto end = storedDate(Key::PowerEnd);
        if (!end || *end > now()) {
            active = true;
            endDate = end;
            startDate = storedDate(Key::PowerStart);
        }
    }
    if (active) {
        // Lid-closed mode is never switched on by a restore.
        store().setNeeds(Metric::Battery, QString::fromUtf8("power"));
        armTimer();
    }
    evaluate();
    if (options.readAtStart) refresh();
    if (m_onAC) {
        m_lastOnAC = m_onAC();
        m_sourceTimer = new QTimer(this);
        m_sourceTimer->setInterval(5000);
        m_sourceTimer->setTimerType(Qt::CoarseTimer);
        connect(m_sourceTimer, &QTimer::timeout, this, &PowerManager::checkPowerSource);
        m_sourceTimer->start();
    }
}

PowerManager::~PowerManager() {
    m_destroying = true;
    m_wantHold = false;
    // Tasks wait on D-Bus replies and child processes, whose events need the
    // whole loop; each has a time limit of its own, so this ends.
    QDeadlineTimer deadline(60000);
    while (m_tasks.count() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    releaseLocks();
}

Store& PowerManager::store() const { return m_store ? *m_store : Store::shared(); }

void PowerManager::setKeepDisplay(bool on) {
    Defaults::shared().set(Key::PowerDisplay, on);
    if (m_keepDisplay == on) return;
    emit willChange();
    m_keepDisplay = on;
    emit changed();
    reconcileLocks();
    evaluate();
}

void PowerManager::setScope(Scope scope) {
    Defaults::shared().set(Key::PowerScope, scopeLabel(scope));
    if (m_scope != scope) {
        emit willChange();
        m_scope = scope;
        emit changed();
    }
    evaluate();
}

void PowerManager::setStopAtBattery(int percent) {
    Defaults::shared().set(Key::PowerStopBattery, percent);
    publish(m_stopAtBattery, percent);
}

void PowerManager::setLidMode(bool on) {
    Defaults::shared().set(Key::PowerLid, on);
    publish(m_lidMode, on);
}

void PowerManager::start() {
    const QDateTime t = now();
    emit willChange();
    message.reset();
    active = true;
    startDate = t;
    endDate = m_duration ? std::optional<QDateTime>(plusSeconds(t, *m_duration)) : std::nullopt;
    emit changed();
    persist();
    store().setNeeds(Metric::Battery, QString::fromUtf8("power"));
    armTimer();
    evaluate();
    if (m_lidControl && m_lidMode && !lidActive) setLid(true);
    else followEndDate();
}

void PowerManager::stop(const std::optional<QString>& reason) {
    const bool wasActive = active;
    if (reason && wasActive) emit sessionEnded(*reason);
    emit willChange();
    active = false;
    endDate.reset();
    startDate.reset();
    remaining.reset();
    message = reason;
    emit changed();
    persist();
    evaluate();
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    store().setNeeds(Need(), QString::fromUtf8("power"));
    // Lid-closed mode ends with the session, at once: a battery stop in a
    // closed bag must not leave the machine awake until the revert.
    if (m_lidControl && lidByUs()) setLid(false);
}

void PowerManager::setDuration(std::optional<double> seconds) {
    if (seconds) seconds = clampSeconds(*seconds);
    Defaults::shared().set(Key::PowerDuration, seconds ? *seconds : -1.0);
    publish(m_duration, seconds);
    if (!active) return;
    const QDateTime t = now();
    emit willChange();
    startDate = t;
    endDate = seconds ? std::optional<QDateTime>(plusSeconds(t, *seconds)) : std::nullopt;
    emit changed();
    persist();
    evaluate();
    if (active) followEndDate();
}

void PowerManager::extend(double seconds) {
    if (!endDate) return;
    publish(endDate, std::optional<QDateTime>(plusSeconds(*endDate, seconds)));
    persist();
    evaluate();
    if (active) followEndDate();
}

// The lid revert follows the end date: a new unit with the new delay (none
// for a session without a limit) replaces the running one.
void PowerManager::followEndDate() {
    if (m_lidControl && lidByUs() && lidActive) setLid(true);
}

void PowerManager::persist() {
    Defaults::shared().set(Key::PowerActive, active);
    storeDate(Key::PowerEnd, endDate);
    storeDate(Key::PowerStart, startDate);
}

void PowerManager::armTimer() {
    if (m_timer) return;
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &PowerManager::evaluate);
    m_timer->start();
}

void PowerManager::evaluate() {
    checkBusyLimit();
    if (active && endDate) {
        const double left = std::max(0.0, secondsBetween(now(), *endDate));
        publish(remaining, std::optional<double>(left));
        if (left == 0) {
            stop(kFinished);
            return;
        }
    } else {
        publish(remaining, std::optional<double>());
    }
    const std::optional<BatterySample>& b = store().battery;
    const bool onAC = !b || b->onAC;
    if (active && m_stopAtBattery > 0 && !onAC && b->percent <= m_stopAtBattery) {
        stop(QString::fromUtf8("Stopped: battery reached %1%.").arg(b->percent));
        return;
    }
    const bool allowed =
        m_scope == Scope::both || (m_scope == Scope::battery && !onAC) || (m_scope == Scope::ac && onAC);
    setHolding(active && allowed);
}

void PowerManager::setHolding(bool on) {
    m_wantHold = on;
    reconcileLocks();
}

int PowerManager::assertionCount() const { return int(m_fds.size()) + (m_displayCookie ? 1 : 0); }

void PowerManager::releaseLocks() {
    m_fds.clear();   // closing the descriptors ends the logind locks
    if (m_displayCookie) m_inhibitors->uninhibitDisplay(*m_displayCookie);
    m_displayCookie.reset();
}

// Brings the held locks in line with what evaluate wants. At most one request
// is on its way; its end calls this again.
void PowerManager::reconcileLocks() {
    if (m_requestInFlight || m_destroying) return;
    if (!m_wantHold) {
        releaseLocks();
        m_lastFailure.reset();
        publish(holding, false);
        publish(lockProblem, std::optional<QString>());
        return;
    }
    if (!m_fds.empty()) {
        if (!m_keepDisplay && m_displayCookie) {
            m_inhibitors->uninhibitDisplay(*m_displayCookie);
            m_displayCookie.reset();
        } else if (m_keepDisplay && !m_displayCookie &&
                   (!m_lastFailure || secondsBetween(*m_lastFailure, now()) >= kRetrySeconds)) {
            takeDisplayLock();
        }
        return;
    }
    if (m_lastFailure && secondsBetween(*m_lastFailure, now()) < kRetrySeconds) return;
    takeLocks(m_keepDisplay);
}

QCoro::Task<void> PowerManager::takeLocks(bool withDisplay) {
    const Async::Tasks::Running running(m_tasks);
    m_requestInFlight = true;
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    std::vector<InhibitorFd> got;
    if (auto fd = co_await askLock(inhibitors, 0))
        got.push_back(std::move(*fd));
    if (auto fd = co_await askLock(inhibitors, 1))
        got.push_back(std::move(*fd));
    std::optional<uint> cookie;
    if (withDisplay && !got.empty())
        cookie = co_await askDisplayLock(inhibitors);
    m_requestInFlight = false;

    if (m_destroying || !m_wantHold) {
        // Stopped while the request was on its way: the locks go at once.
        if (cookie) inhibitors->uninhibitDisplay(*cookie);
        got.clear();
        reconcileLocks();
        co_return;
    }
    if (got.empty()) {
        qCDebug(lcPower) << "keep awake: no sleep lock could be taken";
        m_lastFailure = now();
        publish(holding, false);
        publish(lockProblem, std::optional<QString>(kNoLocks));
        co_return;
    }
    m_fds = std::move(got);
    m_displayCookie = cookie;
    if (withDisplay && !cookie) m_lastFailure = now();   // the display lock alone is asked for again later
    else m_lastFailure.reset();
    publish(lockProblem, std::optional<QString>());
    publish(holding, true);
    reconcileLocks();
}

QCoro::Task<void> PowerManager::takeDisplayLock() {
    const Async::Tasks::Running running(m_tasks);
    m_requestInFlight = true;
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    const auto cookie =
        co_await askDisplayLock(inhibitors);
    m_requestInFlight = false;
    if (cookie && (m_destroying || !m_wantHold || !m_keepDisplay || m_fds.empty())) {
        inhibitors->uninhibitDisplay(*cookie);
    } else if (cookie) {
        m_displayCookie = cookie;
    } else {
        m_lastFailure = now();
    }
    reconcileLocks();
}

// ---- lid-closed mode

QCoro::Task<PowerManager::RunResult> PowerManager::runProgram(QString program, QStringList args, int timeoutMs) {
    RunResult r;
    const QString path = program.startsWith(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) co_return r;
    QProcess proc;
    proc.setProgram(path);
    proc.setArguments(args);
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start();
    if (!co_await qCoro(proc).waitForStarted(timeoutMs)) co_return r;
    r.started = true;
    if (!co_await qCoro(proc).waitForFinished(timeoutMs)) {
        proc.kill();
        proc.waitForFinished(1000);
        r.err = QString::fromUtf8("%1 did not finish").arg(program);
        co_return r;
    }
    r.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    r.out = QString::fromUtf8(proc.readAllStandardOutput());
    r.err = QString::fromUtf8(proc.readAllStandardError()).trimmed();
    co_return r;
}

qint64 PowerManager::revertDelay(const QDateTime& now, const QDateTime& end) {
    const qint64 whole = now.msecsTo(end) / 1000;   // toward zero
    return std::max<qint64>(60, whole) + 5;
}

QCoro::Task<QStringList> PowerManager::lidUnits() {
    const RunResult r = co_await runSystemctl(m_runner, 0, QString());
    co_return lidUnitsIn(r.out);
}

QCoro::Task<void> PowerManager::setLid(bool on) {
    const Async::Tasks::Running running(m_tasks);
    const int token = beginBusy(QString::fromUtf8("Could not change lid-closed mode: no answer within 120 s"));
    const std::shared_ptr<Inhibitors> inhibitors = m_inhibitors;
    const QStringList before = co_await lidUnits();
    QString error;
    bool reverts = false;
    if (on) {
        // Unique among the units this or an earlier run left: the wall clock and a count.
        static int made = 0;
        const QString unit = QString::fromUtf8("vorla-lid-%1-%2.service")
                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                 .arg(++made);
        std::optional<qint64> revert;
        // The revert lives in the unit itself, so it outlives Vorla.
        if (endDate) revert = revertDelay(now(), *endDate);
        reverts = revert.has_value();
        const QStringList args = lidRunArgs(unit, revert);
        const auto listedBefore = co_await inhibitors->list();
        const int locksBefore = listedBefore ? Pmset::lidLockCount(*listedBefore) : 0;
        const RunResult r = co_await runSystemdRun(m_runner, args);
        if (!r.started) {
            error = QString::fromUtf8("systemd-run unavailable");
        } else if (r.exitCode != 0) {
            error = r.err.isEmpty() ? QString::fromUtf8("systemd-run failed") : r.err;
        } else {
            // On only when logind lists the lock: a unit that started but
            // holds nothing must not read as success.
            // The new unit's own lock: one more than were listed before it.
            bool listed = false;
            QDeadlineTimer deadline(kLidWaitMs);
            while (!listed) {
                const auto entries = co_await inhibitors->list();
                listed = entries && Pmset::lidLockCount(*entries) > locksBefore;
                if (listed || deadline.hasExpired()) break;
                QTimer pause;
                pause.setSingleShot(true);
                pause.start(100);
                co_await pause;
            }
            if (!listed) {
                error = QString::fromUtf8("the login manager does not list the lid lock");
                co_await runSystemctl(m_runner, 1, unit);
            }
        }
        // The new unit runs before the old ones stop, so the lock never lapses.
        if (error.isEmpty())
            for (const QString& old : before)
                if (old != unit)
                co_await runSystemctl(m_runner, 1, old);
    } else {
        for (const QString& unit : before) {
            const RunResult r =
                co_await runSystemctl(m_runner, 1, unit);
            if (!r.started) error = QString::fromUtf8("systemctl unavailable");
            else if (r.exitCode != 0 && error.isEmpty()) error = r.err.isEmpty() ? QString::fromUtf8("systemctl failed") : r.err;
        }
    }

    emit willChange();
    if (error.isEmpty()) {
        Defaults::shared().set(Key::PowerLidByUs, on);
        lidSafetyRevert = on && reverts;
        message = on ? QString::fromUtf8("Lid-closed mode on.") : QString::fromUtf8("Lid-closed mode off.");
    } else {
        qCDebug(lcPower) << "lid-closed mode" << on << "failed:" << error;
        message = QString::fromUtf8("Could not change lid-closed mode: ") + error;
    }
    emit changed();
    if (!error.isEmpty() && on) setLidMode(false);
    refresh();
    endBusy(token);
}

// ---- busy

int PowerManager::beginBusy(const QString& failure) {
    m_busySince = now();
    m_busyFailure = failure;
    if (!m_busyTimer) {
        m_busyTimer = new QTimer(this);
        m_busyTimer->setInterval(1000);
        m_busyTimer->setTimerType(Qt::CoarseTimer);
        connect(m_busyTimer, &QTimer::timeout, this, &PowerManager::checkBusyLimit);
    }
    m_busyTimer->start();
    publish(busy, true);
    return ++m_busyToken;
}

// Only the newest command ends `busy`: an older one that answers late, after
// the limit gave up on it, leaves the flag to the newer one.
void PowerManager::endBusy(int token) {
    if (token != m_busyToken) return;
    m_busySince.reset();
    if (m_busyTimer) m_busyTimer->stop();
    publish(busy, false);
}

// A prompt left open or a hung helper cannot leave `busy` on for ever.
void PowerManager::checkBusyLimit() {
    if (!busy || !m_busySince || secondsBetween(*m_busySince, now()) < kBusyLimitSeconds) return;
    qCDebug(lcPower) << "administrator command gave no answer; busy ends";
    ++m_busyToken;
    m_busySince.reset();
    if (m_busyTimer) m_busyTimer->stop();
    emit willChange();
    busy = false;
    message = m_busyFailure;
    emit changed();
}

// ---- system sleep settings

void PowerManager::editSettings(const PowerProfile& b, const PowerProfile& a, bool lowB, bool lowA) {
    emit willChange();
    battery = b;
    ac = a;
    lowBattery = lowB;
    lowAC = lowA;
    settingsDirty = true;
    emit changed();
}

void PowerManager::reloadSettings() {
    publish(settingsDirty, false);
    refresh();
}

namespace {
QCoro::Task<PowerManager::RunResult> runPmset(const PowerManager::Runner& runner, const QString& pmset, const QStringList& args) {
    // A little longer than the busy limit, so the limit speaks first.
    return runner(pmset, args, int(PowerManager::kBusyLimitSeconds * 1000) + 5000);
}
// Low Power Mode of both sources, the one part of an applied wish that needs setting again per source.
QStringList lowPowerArgs(const QString& applied) {
    const auto groups = Pmset::parseSettings(applied.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (!groups) return {};
    std::optional<bool> lowB, lowA;
    for (const Pmset::Request& r : *groups) {
        if (!r.lowPower) continue;
        if (r.source != 'c') lowB = r.lowPower;
        if (r.source != 'b') lowA = r.lowPower;
    }
    if (!lowB || !lowA || *lowB == *lowA) return {};
    return {QStringLiteral("-b"), QStringLiteral("lowpowermode"), *lowB ? QStringLiteral("1") : QStringLiteral("0"),
            QStringLiteral("-c"), QStringLiteral("lowpowermode"), *lowA ? QStringLiteral("1") : QStringLiteral("0")};
}
}  // namespace

QCoro::Task<void> PowerManager::applySettings() {
    const Async::Tasks::Running running(m_tasks);
    const int token = beginBusy(QString::fromUtf8("Could not apply settings: no answer within 120 s"));
    const QStringList args = Pmset::settingsArguments(battery, ac, lowBattery, lowAC);
    const QString pmset = m_pmset;
    const RunResult r = co_await runPmset(m_runner, pmset, args);
    QString text;
    bool ok = false;
    if (!r.started) {
        text = QString::fromUtf8("Could not apply settings: vorla-pmset unavailable");
    } else if (r.exitCode == 0) {
        ok = true;
        text = QString::fromUtf8("Power settings applied.");
    } else if (r.exitCode == 126) {
        text = QString::fromUtf8("Administrator approval was cancelled.");
    } else {
        text = QString::fromUtf8("Could not apply settings: ") +
               (r.err.isEmpty() ? QString::fromUtf8("vorla-pmset failed") : r.err);
    }
    if (ok) Defaults::shared().set(Key::PowerApplied, args.join(QLatin1Char(' ')));
    if (token == m_busyToken) {
        emit willChange();
        message = text;
        if (ok) settingsDirty = false;
        emit changed();
    } else if (ok) {
        // Answered after the limit gave up on it: the outcome still tells the truth.
        publish(message, std::optional<QString>(text));
        publish(settingsDirty, false);
    }
    refresh();
    endBusy(token);
}

void PowerManager::checkPowerSource() {
    if (!m_onAC) return;
    const bool onAC = m_onAC();
    const bool changedSource = m_lastOnAC && *m_lastOnAC != onAC;
    m_lastOnAC = onAC;
    if (!changedSource) return;
    const QStringList args = lowPowerArgs(Defaults::shared().text(Key::PowerApplied));
    if (args.isEmpty()) return;
    qCDebug(lcPower) << "power source changed; Low Power Mode applied again";
    [](PowerManager* self, QStringList a) -> QCoro::Task<void> {
        const Async::Tasks::Running running(self->m_tasks);
        const QString pmset = self->m_pmset;
        const RunResult r = co_await runPmset(self->m_runner, pmset, a);
        if (r.exitCode != 0) qCDebug(lcPower) << "applying Low Power Mode again failed:" << r.err;
        self->refresh();
    }(this, args);
}

// ---- power state and sleep holders

void PowerManager::refresh() { refreshTask(); }

QCoro::Task<void> PowerManager::refreshTask() {
    const Async::Tasks::Running running(m_tasks);
    const QString pmset = m_pmset;
    const Reading r = co_await readState(pmset);
    // Vorla's lid units: a relaunched Vorla finds the one it left, and whether it reverts by itself.
    const QStringList units = co_await lidUnits();
    bool unitReverts = false;
    for (const QString& unit : units) {
        const RunResult shown = co_await runSystemctl(m_runner, 2, unit);
        const QString max = shown.out.trimmed();
        if (!max.isEmpty() && max != QLatin1String("infinity")) unitReverts = true;
    }
    const bool lid = sleepDisabled(r.general);
    QVector<SleepHolder> list = parseHolders(r.assertions);
    for (SleepHolder& h : list) h.startTime = r.starts.value(h.pid);

    emit willChange();
    lidActive = lid;
    holders = list;
    if (!lid && lidByUs()) {
        Defaults::shared().set(Key::PowerLidByUs, false);
        lidSafetyRevert = false;
    }
    if (lid && !units.isEmpty()) {
        if (!lidByUs()) Defaults::shared().set(Key::PowerLidByUs, true);
        lidSafetyRevert = unitReverts;
    }
    if (!settingsDirty) {
        const CustomSettings c = parseCustom(r.custom);
        battery = c.battery;
        ac = c.ac;
        lowBattery = c.lowBattery;
        lowAC = c.lowAC;
    }
    emit changed();
}

PowerManager::CustomSettings PowerManager::parseCustom(const QString& text) {
    CustomSettings out;
    enum class Section { none, battery, ac } section = Section::none;
    static const QRegularExpression kBlanks(QString::fromUtf8("[ \\t]+"));
    static const QRegularExpression kInteger(QString::fromUtf8("^[+-]?[0-9]+$"));
    for (const QString& raw : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Blank characters at both ends, but not line breaks.
        qsizetype b = 0, e = raw.size();
        while (b < e && raw[b].isSpace() && raw[b] != QLatin1Char('\r')) ++b;
        while (e > b && raw[e - 1].isSpace() && raw[e - 1] != QLatin1Char('\r')) --e;
        const QString line = raw.mid(b, e - b);
        if (line.startsWith(QLatin1String("Battery Power"))) {
            section = Section::battery;
            continue;
        }
        if (line.startsWith(QLatin1String("AC Power"))) {
            section = Section::ac;
            continue;
        }
        const QStringList words = line.split(kBlanks, Qt::SkipEmptyParts);
        if (words.size() < 2 || section == Section::none || !kInteger.match(words[1]).hasMatch()) continue;
        bool ok = false;
        const qlonglong value = words[1].toLongLong(&ok);
        if (!ok) continue;
        PowerProfile& p = section == Section::battery ? out.battery : out.ac;
        bool& low = section == Section::battery ? out.lowBattery : out.lowAC;
        const int minutes = int(std::clamp<qlonglong>(value, INT_MIN, INT_MAX));
        if (words[0] == QLatin1String("sleep")) p.sleep = minutes;
        else if (words[0] == QLatin1String("displaysleep")) p.displaySleep = minutes;
        else if (words[0] == QLatin1String("lowpowermode")) low = (value == 1);
    }
    return out;
}

QVector<PowerManager::SleepHolder> PowerManager::parseHolders(const QString& text) {
    static const QRegularExpression kLine(
        QString::fromUtf8("pid (\\d+)\\(([^)]*)\\):\\s*\\[[^\\]]*\\]\\s*[0-9:]+\\s+(\\w+)\\s+named:\\s*\"([^\"]*)\""));
    QVector<SleepHolder> out;
    if (!kLine.isValid()) return out;
    const qint64 self = QCoreApplication::applicationPid();
    QSet<QString> seen;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = kLine.match(line);
        if (!m.hasMatch() || m.lastCapturedIndex() < 4) continue;
        bool ok = false;
        const qint32 pid = m.captured(1).toInt(&ok);
        if (!ok) continue;
        const QString type = m.captured(3);
        QString kind;
        if (type == QLatin1String("PreventUserIdleSystemSleep") || type == QLatin1String("NoIdleSleepAssertion"))
            kind = QString::fromUtf8("Idle sleep");
        else if (type == QLatin1String("PreventSystemSleep"))
            kind = QString::fromUtf8("System sleep");
        else if (type == QLatin1String("PreventUserIdleDisplaySleep") || type == QLatin1String("NoDisplaySleepAssertion"))
            kind = QString::fromUtf8("Display sleep");
        else
            continue;
        const QString process = m.captured(2);
        if (pid == self || process == QLatin1String("powerd")) continue;
        const QString key = QString::number(pid) + QLatin1Char('-') + kind;
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.push_back({QUuid::createUuid(), pid, process, kind, m.captured(4), 0});
    }
    return out;
}

quint64 PowerManager::processStartTime(qint32 pid, const QString& procRoot) {
    if (pid <= 0) return 0;
    QFile f(QString::fromUtf8("%1/%2/stat").arg(procRoot).arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    // The name in parentheses may hold spaces: count the fields after its last ")".
    const int close = stat.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state is field 3, starttime field 22.
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

void PowerManager::killHolder(const SleepHolder& holder) {
    if (!canEnd(holder)) return;
    // The reading may be seconds old: the pid must still be that process.
    if (holder.startTime == 0 || processStartTime(holder.pid) != holder.startTime) {
        qCDebug(lcPower) << "holder" << holder.pid << "is gone or replaced; not signalled";
    } else {
        ::kill(holder.pid, SIGTERM);
    }
    QPointer<PowerManager> self(this);
    QTimer::singleShot(500, this, [self] {
        if (self) self->refresh();
    });
}

void PowerManager::beginWatching() {
    ++m_watchers;
    refresh();
    if (m_slow) return;
    m_slow = new QTimer(this);
    m_slow->setInterval(8000);
    m_slow->setTimerType(Qt::CoarseTimer);
    connect(m_slow, &QTimer::timeout, this, &PowerManager::refresh);
    m_slow->start();
}

void PowerManager::endWatching() {
    if (m_watchers > 1) {
        --m_watchers;
        return;
    }
    m_watchers = 0;
    delete m_slow;
    m_slow = nullptr;
}
