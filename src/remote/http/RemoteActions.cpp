#include "remote/http/RemoteActions.h"

#include "metrics/Exposition.h"

#include "platform/Async.h"
#include "platform/DesktopEntries.h"
#include "platform/Log.h"
#include "platform/SessionActions.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <ctime>

namespace RemoteActions {

namespace {

constexpr qint64 kCacheMs = 3000;

qint64 monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Hooks defaults() {
    Hooks h;
    h.suspend = [] { SessionActions::suspend(); };
    h.lock = [] { SessionActions::lock(); };
    h.launch = [](const QStringList& argv) {
        if (argv.isEmpty()) return;
        QProcess proc;
        proc.setProgram(argv.first());
        proc.setArguments(argv.mid(1));
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        if (!proc.startDetached()) qCWarning(lcRemote) << "cannot start" << argv.first();
    };
    h.pactl = SessionActions::pactl;
    h.clockMs = monotonicMs;
    h.dataDirs = [] { return DesktopEntries::dataDirs(); };
    return h;
}

Hooks& current() {
    static Hooks h = defaults();
    return h;
}

// The audio reading the control document shows; main thread only.
struct AudioCache {
    bool valid = false;
    qint64 at = 0;
    int volume = 0;
    bool muted = false;
    bool refreshing = false;
};
AudioCache& cache() {
    static AudioCache c;
    return c;
}

// One volume action at a time: "mute" twice in a row must read the first one's result.
QMutex& audioLock() {
    static QMutex m;
    return m;
}

using Audio = SessionActions::Volume;

Audio readAudio() { return SessionActions::readVolume(hooks().pactl); }

void setAudio(int volume, bool muted) { SessionActions::setVolume(hooks().pactl, volume, muted); }

void storeReading(Audio a) {
    AudioCache& c = cache();
    c.valid = true;
    c.at = hooks().clockMs();
    c.volume = a.volume;
    c.muted = a.muted;
    c.refreshing = false;
}

// Hands a reading taken on a worker to the main thread's cache.
void postReading(Audio a) {
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [a] { storeReading(a); }, Qt::QueuedConnection);
}

QString audioText(Audio a) {
    return QStringLiteral(R"({"ok":true,"volume":%1,"muted":%2})")
        .arg(a.volume)
        .arg(a.muted ? QStringLiteral("true") : QStringLiteral("false"));
}

// The reading for the control document: the cached one, and a refresh in the
// background when it is older than the cache's lifetime.
Audio cachedAudio() {
    AudioCache& c = cache();
    const bool stale = !c.valid || hooks().clockMs() - c.at >= kCacheMs;
    if (stale && !c.refreshing && QCoreApplication::instance()) {
        c.refreshing = true;
        Async::toolPool().start([] {
            Audio a;
            {
                QMutexLocker guard(&audioLock());
                a = readAudio();
            }
            postReading(a);
        });
    }
    return {c.volume, c.muted};
}

void runDev(const QString& action, const Params& params) {
    const auto& h = hooks();
    if (!h.dev) return;
    if (action == QLatin1String("dev.resumeAll")) {
        h.dev(DevOp::resumeAll, QString());
        return;
    }
    if (!params.contains(QStringLiteral("id")) || !h.devState) return;
    const QString id = params.value(QStringLiteral("id"));
    const DevState state = h.devState();
    const bool live =
        std::any_of(state.items.begin(), state.items.end(), [&](const DevEntry& e) { return e.id == id; });
    if (action == QLatin1String("dev.wake")) {
        const bool hib =
            std::any_of(state.hibernated.begin(), state.hibernated.end(), [&](const auto& e) { return e.first == id; });
        if (hib)
            h.dev(DevOp::wakeHibernated, id);
        else if (live)
            h.dev(DevOp::wakeLive, id);
        return;
    }
    if (!live) return;
    if (action == QLatin1String("dev.pause"))
        h.dev(DevOp::pause, id);
    else if (action == QLatin1String("dev.resume"))
        h.dev(DevOp::resume, id);
    else if (action == QLatin1String("dev.hibernate"))
        h.dev(DevOp::hibernate, id);
    else if (action == QLatin1String("dev.quit"))
        h.dev(DevOp::quit, id);
}

}  // namespace

void setHooks(Hooks given) {
    // A volume action may be calling the audio hook on a worker right now.
    QMutexLocker guard(&audioLock());
    Hooks& h = current();
    const Hooks base = defaults();
    auto pick = [](auto& slot, auto& from, const auto& fallback) { slot = from ? std::move(from) : fallback; };
    pick(h.awakeActive, given.awakeActive, base.awakeActive);
    pick(h.awakeWanted, given.awakeWanted, base.awakeWanted);
    pick(h.awakeRemaining, given.awakeRemaining, base.awakeRemaining);
    pick(h.awakeSetDuration, given.awakeSetDuration, base.awakeSetDuration);
    pick(h.awakeStart, given.awakeStart, base.awakeStart);
    pick(h.awakeStop, given.awakeStop, base.awakeStop);
    pick(h.awakeExtend, given.awakeExtend, base.awakeExtend);
    pick(h.devState, given.devState, base.devState);
    pick(h.dev, given.dev, base.dev);
    pick(h.suspend, given.suspend, base.suspend);
    pick(h.lock, given.lock, base.lock);
    pick(h.launch, given.launch, base.launch);
    pick(h.pactl, given.pactl, base.pactl);
    pick(h.clockMs, given.clockMs, base.clockMs);
    pick(h.dataDirs, given.dataDirs, base.dataDirs);
}

const Hooks& hooks() { return current(); }

bool isAudio(const QString& action) {
    return action == QLatin1String("mute") || action == QLatin1String("volume.up") ||
           action == QLatin1String("volume.down") || action == QLatin1String("volume.set");
}

std::optional<int> wholeNumber(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    return text.toInt();
}

std::optional<double> finiteNumber(const QString& text) {
    if (text.isEmpty() || text.trimmed() != text) return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString performAudio(const QString& action, const Params& params) {
    Audio after;
    {
        QMutexLocker guard(&audioLock());
        Audio now = readAudio();
        if (action == QLatin1String("mute")) {
            setAudio(now.volume, !now.muted);
        } else if (action == QLatin1String("volume.up")) {
            setAudio(std::min(now.volume + 10, 100), false);
        } else if (action == QLatin1String("volume.down")) {
            setAudio(std::max(now.volume - 10, 0), now.muted);
        } else if (action == QLatin1String("volume.set")) {
            const auto v = wholeNumber(params.value(QStringLiteral("v")));
            if (v && *v >= 0 && *v <= 100) setAudio(*v, false);
        }
        after = readAudio();
    }
    postReading(after);
    return audioText(after);
}

QString audioJSON() {
    QMutexLocker guard(&audioLock());
    return audioText(readAudio());
}

void resetAudioCache() { cache() = AudioCache{}; }

void perform(const QString& action, const Params& params) {
    const auto& h = hooks();
    if (action == QLatin1String("sleep")) {
        if (h.suspend) h.suspend();
    } else if (action == QLatin1String("lock")) {
        if (h.lock) h.lock();
    } else if (isAudio(action)) {
        // Volume actions wait for the audio tool: never here on the main thread.
        Async::toolPool().start([action, params] { performAudio(action, params); });
    } else if (action == QLatin1String("app.open")) {
        static const QStringList openable{"terminal", "xcode", "safari", "chrome", "finder"};
        const QString name = params.value(QStringLiteral("app")).toLower();
        if (!openable.contains(name)) return;
        const QStringList argv = appCommand(name, h.dataDirs ? h.dataDirs() : QStringList());
        if (!argv.isEmpty() && h.launch) h.launch(argv);
    } else if (action == QLatin1String("awake.start")) {
        const double s = finiteNumber(params.value(QStringLiteral("s"))).value_or(0);
        if (h.awakeSetDuration) h.awakeSetDuration(s > 0 ? std::optional<double>(s) : std::nullopt);
        if (h.awakeStart && !(h.awakeWanted && h.awakeWanted())) h.awakeStart();
    } else if (action == QLatin1String("awake.stop")) {
        if (h.awakeStop) h.awakeStop();
    } else if (action == QLatin1String("awake.extend")) {
        const auto s = finiteNumber(params.value(QStringLiteral("s")));
        if (s && *s > 0 && *s <= 86400 && h.awakeExtend) h.awakeExtend(*s);
    } else if (action.startsWith(QLatin1String("dev."))) {
        runDev(action, params);
    }
}

QString controlJSON(bool screen) {
    const auto& h = hooks();
    QJsonObject awake;
    // Active only while a lock holds the machine awake, and only then a
    // countdown; the wish is told apart.
    const bool active = h.awakeActive && h.awakeActive();
    awake.insert(QStringLiteral("active"), active);
    awake.insert(QStringLiteral("wanted"), h.awakeWanted && h.awakeWanted());
    const std::optional<double> remaining = active && h.awakeRemaining ? h.awakeRemaining() : std::nullopt;
    awake.insert(QStringLiteral("remaining"), remaining && std::isfinite(*remaining)
                                                  ? QJsonValue(qint64(std::trunc(*remaining)))
                                                  : QJsonValue(QJsonValue::Null));
    DevState dev = h.devState ? h.devState() : DevState{};
    std::stable_sort(dev.items.begin(), dev.items.end(),
                     [](const DevEntry& a, const DevEntry& b) { return a.ramMB > b.ramMB; });
    QJsonArray items;
    for (int i = 0; i < dev.items.size() && i < 12; ++i) {
        const DevEntry& e = dev.items[i];
        items.append(QJsonObject{{"id", e.id},
                                 {"name", e.name},
                                 {"kind", e.kind},
                                 {"cpu", e.cpu},
                                 {"ramMB", e.ramMB},
                                 {"paused", e.paused},
                                 {"canHibernate", e.kind != QLatin1String("Dev servers")}});
    }
    QJsonArray hibernated;
    for (const auto& [id, name] : dev.hibernated) hibernated.append(QJsonObject{{"id", id}, {"name", name}});
    const Audio audio = cachedAudio();
    const QJsonObject doc{
        {"awake", awake},   {"items", items},         {"hibernated", hibernated}, {"anyPaused", dev.anyPaused},
        {"screen", screen}, {"volume", audio.volume}, {"muted", audio.muted}};
    const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    return bytes.isEmpty() ? QStringLiteral("{}") : QString::fromUtf8(bytes);
}

void exposition(Exposition& out) {
    const auto& h = hooks();
    out.gauge("vorla_keep_awake_active", "1 while keep awake holds the machine awake, else 0.",
              h.awakeActive && h.awakeActive() ? 1 : 0);
    const std::optional<double> remaining = h.awakeRemaining ? h.awakeRemaining() : std::nullopt;
    if (remaining && std::isfinite(*remaining))
        out.gauge("vorla_keep_awake_remaining_seconds", "Seconds until keep awake ends by itself.",
                  std::max(0.0, *remaining));
    const DevState dev = h.devState ? h.devState() : DevState{};
    // Every kind, even when none runs, so that a series drops to 0 rather than vanishing.
    QMap<QString, int> running, paused;
    for (const char* kind : {"Simulators", "Emulators", "Browsers", "Apps", "Dev servers"})
        running[QString::fromLatin1(kind)] = paused[QString::fromLatin1(kind)] = 0;
    for (const DevEntry& e : dev.items) {
        ++running[e.kind];
        if (e.paused) ++paused[e.kind];
    }
    out.family("vorla_dev_workloads", "Developer workloads open (running or paused), by kind.");
    for (auto it = running.cbegin(); it != running.cend(); ++it) out.sample(double(it.value()), {{"kind", it.key()}});
    out.family("vorla_dev_workloads_paused", "Developer workloads paused, by kind.");
    for (auto it = paused.cbegin(); it != paused.cend(); ++it) out.sample(double(it.value()), {{"kind", it.key()}});
    out.gauge("vorla_dev_workloads_hibernated", "Developer workloads hibernated (quit, to be started again).",
              double(dev.hibernated.size()));
}

QStringList appCommand(const QString& name, const QStringList& dataDirs) {
    const auto entries = DesktopEntries::load(dataDirs);
    const DesktopEntries::Entry* found = nullptr;
    if (name == QLatin1String("terminal")) {
        found = entries->withCategory(QStringLiteral("TerminalEmulator"));
    } else if (name == QLatin1String("finder")) {
        found = entries->withCategory(QStringLiteral("FileManager"));
    } else if (name == QLatin1String("chrome")) {
        for (const char* id :
             {"google-chrome", "com.google.Chrome", "chromium", "chromium-browser", "org.chromium.Chromium"}) {
            for (const auto& e : entries->entries())
                if (e.id == QLatin1String(id)) {
                    found = &e;
                    break;
                }
            if (found) break;
        }
    }
    return found ? found->exec : QStringList();
}

}  // namespace RemoteActions
