#include "devmode/DevSampler.h"

#include "platform/UserProcesses.h"

#include "platform/DesktopEntries.h"
#include "platform/ProcessList.h"
#include "platform/ProcessSignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <unistd.h>

namespace {
QByteArray readSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    return f.read(256).trimmed();
}

std::optional<quint64> readNumber(const QString& path) {
    const QByteArray b = readSmallFile(path);
    bool ok = false;
    const quint64 v = b.toULongLong(&ok);
    return ok ? std::optional<quint64>(v) : std::nullopt;
}
}  // namespace

DevSampler::DevSampler() : DevSampler(Options{}) {}

DevSampler::DevSampler(Options options) : m_options(std::move(options)) {
    m_uid = m_options.uid.value_or(quint32(::getuid()));
    m_cores = m_options.cores > 0 ? m_options.cores : std::max(1, QThread::idealThreadCount());
    m_prevT = ProcessList::monotonicSeconds();
    for (const char* rel :
         {"/class/powercap/intel-rapl:0/energy_uj", "/class/powercap/intel-rapl/intel-rapl:0/energy_uj"}) {
        const QString p = m_options.sysRoot + QLatin1String(rel);
        if (readNumber(p)) {
            m_raplPath = p;
            break;
        }
    }
}

const QSet<QString>& DevSampler::excluded() {
    // Vorla and the desktop's own programs, by desktop-entry ID and by name:
    // stopping one would stop the desktop under the user.
    static const QSet<QString>& s = *new QSet<QString>{
        "Vorla", "vorla",
        // Shells and panels.
        "org.gnome.Shell", "GNOME Shell", "gnome-shell", "org.kde.plasmashell", "plasmashell", "xfce4-panel",
        "xfdesktop", "mate-panel", "lxpanel", "lxqt-panel", "budgie-panel", "cinnamon",
        // File managers.
        "org.gnome.Nautilus", "nautilus", "thunar", "pcmanfm", "pcmanfm-qt", "nemo", "caja", "org.kde.dolphin",
        // Settings.
        "org.gnome.Settings", "gnome-control-center", "systemsettings", "xfce-settings-manager", "cinnamon-settings",
        "mate-control-center", "lxqt-config"};
    return s;
}

bool DevSampler::desktopOwn(const DesktopEntries::Entry& e) {
    if (!e.noDisplay) return false;
    const QString program = e.target.isEmpty() && !e.exec.isEmpty() ? e.exec.first() : e.target;
    return program.contains(QLatin1String("/libexec/")) || !e.onlyShowIn.isEmpty();
}

const QSet<QString>& DevSampler::browsers() {
    static const QSet<QString>& s = *new QSet<QString>{
        "Google Chrome", "Google Chrome Canary", "Brave Browser", "Microsoft Edge", "Arc", "Chromium", "Vivaldi",
        "Opera", "Firefox", "Dia", "Comet",
        // Desktop IDs and untranslated names of the same browsers on Linux.
        "google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium", "chromium-browser",
        "brave-browser", "Brave Web Browser", "microsoft-edge", "microsoft-edge-beta", "vivaldi-stable", "opera",
        "firefox", "firefox-esr", "Firefox ESR", "Firefox Web Browser", "Chromium Web Browser",
        // Their Flatpak IDs and snaps' desktop IDs.
        "org.mozilla.firefox", "org.chromium.Chromium", "com.google.Chrome", "com.brave.Browser", "com.microsoft.Edge",
        "com.vivaldi.Vivaldi", "com.opera.Opera", "firefox_firefox", "chromium_chromium"};
    return s;
}

const QSet<QString>& DevSampler::known() {
    static const QSet<QString>& s = *new QSet<QString>{"Xcode",
                                                       "Android Studio",
                                                       "Docker Desktop",
                                                       "Docker",
                                                       "Claude",
                                                       "Codex",
                                                       "ChatGPT",
                                                       "Cursor",
                                                       "Visual Studio Code",
                                                       "Slack",
                                                       "zoom.us",
                                                       "Figma",
                                                       "Simulator",
                                                       "Postman",
                                                       "Notion",
                                                       "Discord",
                                                       "Spotify",
                                                       "Microsoft Teams",
                                                       "android-studio",
                                                       "jetbrains-studio",
                                                       "docker-desktop",
                                                       "claude-desktop",
                                                       "cursor",
                                                       "code",
                                                       "code-oss",
                                                       "codium",
                                                       "slack",
                                                       "Zoom",
                                                       "Zoom Workplace",
                                                       "zoom",
                                                       "Zoom_webapp",
                                                       "figma-linux",
                                                       "postman",
                                                       "notion-app",
                                                       "discord",
                                                       "spotify",
                                                       "teams-for-linux",
                                                       "com.slack.Slack",
                                                       "com.spotify.Client",
                                                       "com.discordapp.Discord",
                                                       "com.visualstudio.code",
                                                       "us.zoom.Zoom",
                                                       "com.getpostman.Postman",
                                                       "slack_slack",
                                                       "spotify_spotify",
                                                       "discord_discord",
                                                       "code_code",
                                                       "postman_postman"};
    return s;
}

const QSet<QString>& DevSampler::servers() {
    static const QSet<QString>& s = *new QSet<QString>{"node", "bun",      "deno", "npm",  "npx",     "yarn",
                                                       "pnpm", "watchman", "expo", "vite", "esbuild", "tsx"};
    return s;
}

QString DevSampler::helperSuffix(const QStringList& args) {
    bool contentProc = false;
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--type="))) {
            const QStringView t = QStringView(a).mid(7);
            if (t == u"renderer") return QStringLiteral("(Renderer)");
            if (t == u"gpu-process") return QStringLiteral("(GPU)");
            if (t == u"ppapi" || t == u"ppapi-broker" || t.contains(u"plugin")) return QStringLiteral("(Plugin)");
            return {};
        }
        if (a == QLatin1String("-contentproc")) contentProc = true;
    }
    // Firefox's content processes name their kind last.
    if (contentProc && !args.isEmpty() && args.last() == QLatin1String("tab")) return QStringLiteral("(Renderer)");
    return {};
}

double DevSampler::machinePower(double dt, quint64 busyNs) {
    if (!m_raplPath.isEmpty()) {
        if (const auto e = readNumber(m_raplPath)) {
            const auto prev = m_prevEnergyUj;
            m_prevEnergyUj = e;
            m_lastSource = PowerSource::rapl;
            // The counter wraps; a pass across the wrap reads no power.
            return prev && *e >= *prev ? double(*e - *prev) / 1e6 / dt : 0.0;
        }
    }
    const QDir supplies(m_options.sysRoot + QStringLiteral("/class/power_supply"));
    for (const QString& name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString base = supplies.filePath(name) + QLatin1Char('/');
        if (readSmallFile(base + "type") != "Battery" || readSmallFile(base + "status") != "Discharging") continue;
        if (const auto uw = readNumber(base + "power_now"); uw && *uw > 0) {
            m_lastSource = PowerSource::battery;
            return double(*uw) / 1e6;
        }
        const auto ua = readNumber(base + "current_now");
        const auto uv = readNumber(base + "voltage_now");
        if (ua && uv && *ua > 0) {
            m_lastSource = PowerSource::battery;
            return double(*ua) * double(*uv) / 1e12;
        }
    }
    Q_UNUSED(busyNs);
    m_lastSource = PowerSource::perCore;
    return kWattsPerBusyCore * m_cores;
}

QVector<DevProc> DevSampler::procs(std::optional<double> nowArg) {
    const QVector<UserProcesses::Proc> raw =
        UserProcesses::read(m_options.procRoot, m_uid, m_options.ticksPerSecond, &m_cache);
    const double now = nowArg.value_or(ProcessList::monotonicSeconds());
    const double dt = std::max(0.2, now - m_prevT);

    QHash<qint32, Prev> next;
    next.reserve(raw.size());
    QVector<quint64> deltas(raw.size(), 0);
    quint64 busy = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto& r = raw[i];
        next.insert(r.pid, {r.cpuNs, r.startTime});
        const auto it = m_prev.constFind(r.pid);
        // A reused pid (another start time) or a counter that went down measures nothing.
        if (it != m_prev.cend() && it->startTime == r.startTime && r.cpuNs > it->cpuNs) {
            deltas[i] = r.cpuNs - it->cpuNs;
            busy += deltas[i];
        }
    }
    const double power = machinePower(dt, busy);
    m_lastPower = power;

    QVector<DevProc> out;
    out.reserve(raw.size());
    QHash<qint32, Guarded> desktop;
    desktop.reserve(m_desktop.size());
    const qint32 self = m_options.selfPid.value_or(qint32(::getpid()));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto& r = raw[i];
        const auto known = m_desktop.constFind(r.pid);
        const bool guarded = known != m_desktop.cend() && known->startTime == r.startTime && known->comm == r.comm
                                 ? known->desktop
                                 : ProcessSignals::isDesktopProcess(m_options.procRoot, r.pid);
        desktop.insert(r.pid, {r.startTime, r.comm, guarded});
        if (guarded || r.pid == self) continue;
        DevProc p;
        p.id = r.pid;
        p.ppid = r.ppid;
        p.path = r.path;
        p.name = r.path.isEmpty() ? r.comm : UserProcesses::exeBaseName(r.path);
        const QString suffix = helperSuffix(r.args);
        if (!suffix.isEmpty()) p.name += QLatin1Char(' ') + suffix;
        const double share = double(deltas[i]) / (1e9 * dt);  // busy cores
        p.cpu = std::max(0.0, share * 100.0);
        p.watts = std::max(0.0, power * share / m_cores);
        p.ramMB = double(r.footprintBytes) / 1048576.0;
        p.stopped = r.stopped;
        p.startTime = r.startTime;
        p.cmdline = r.args.join(QLatin1Char(' '));
        p.flatpakId = r.flatpakId;
        p.snap = r.snap;
        out.append(std::move(p));
    }
    m_prev = std::move(next);
    m_desktop = std::move(desktop);
    m_prevT = now;
    return out;
}

namespace {
bool isEmulatorVm(const DevProc& p) {
    const bool qemu = p.name.startsWith(QLatin1String("qemu-system")) || p.path.contains(QLatin1String("qemu-system"));
    if (!qemu) return false;
    // A user's own virtual machine is not an emulator.
    return p.path.contains(QLatin1String("/emulator/")) ||
           p.cmdline.split(QLatin1Char(' ')).contains(QLatin1String("-avd"));
}

bool isEmulator(const DevProc& p) {
    if (isEmulatorVm(p)) return true;
    if (p.name.startsWith(QLatin1String("qemu-system")) || p.path.contains(QLatin1String("qemu-system"))) return false;
    return p.path.contains(QLatin1String("/emulator/emulator")) ||
           p.path.contains(QLatin1String("/Android/sdk/emulator/")) ||
           p.path.contains(QLatin1String("/Android/Sdk/emulator/")) || p.name.startsWith(QLatin1String("emulator"));
}

bool keeps(const DevItem& item) {
    switch (item.kind) {
    case DevKind::server:
        return std::any_of(item.procs.cbegin(), item.procs.cend(), [](const DevProc& p) {
            return p.name.startsWith(QLatin1String("node")) || p.name == QLatin1String("bun") ||
                   p.name == QLatin1String("deno");
        });
    case DevKind::emulator:
        return std::any_of(item.procs.cbegin(), item.procs.cend(), [](const DevProc& p) {
            return p.path.contains(QLatin1String("qemu-system")) || p.name.startsWith(QLatin1String("qemu-system"));
        });
    case DevKind::simulator:
        // Linux has no simulators: the section stays empty.
        return false;
    case DevKind::browser:
    case DevKind::app:
        return item.ramMB() >= 300 || item.cpu() >= 10 || item.watts() >= 0.5 ||
               DevSampler::known().contains(item.name);
    }
    return false;
}
}  // namespace

QVector<DevItem> DevSampler::group(const QVector<DevProc>& procs, const DesktopEntries* apps) {
    QHash<QString, DevItem> map;
    QStringList order;  // first-seen order keeps equal totals steady between scans
    const auto add = [&](const QString& id, const DevProc& p, auto make) {
        auto it = map.find(id);
        if (it == map.end()) {
            it = map.insert(id, make());
            order.append(id);
        }
        it->procs.append(p);
    };
    for (const DevProc& p : procs) {
        if (isEmulator(p)) {
            add(QStringLiteral("emu"), p, [] {
                return DevItem{QStringLiteral("emu"), QStringLiteral("Android Emulator"), DevKind::emulator, {}, {}, 0};
            });
            continue;
        }
        if (const DesktopEntries::Entry* e = apps ? apps->forProcess(p.path, p.flatpakId, p.snap) : nullptr) {
            if (excluded().contains(e->name) || excluded().contains(e->id)) continue;
            // The desktop's own helpers and services are no workload of the user's.
            if (desktopOwn(*e)) continue;
            const bool browser = browsers().contains(e->name) || browsers().contains(e->id);
            add(QStringLiteral("app:") + e->desktopPath, p, [&] {
                return DevItem{QStringLiteral("app:") + e->desktopPath,
                               e->name,
                               browser ? DevKind::browser : DevKind::app,
                               e->desktopPath,
                               {},
                               0};
            });
            continue;
        }
        const qsizetype inner = p.path.indexOf(QLatin1String(".app/"));
        if (inner >= 0 || p.path.endsWith(QLatin1String(".app"))) {
            const QString appPath = inner >= 0 ? p.path.left(inner + 4) : p.path;
            const QString appName = QFileInfo(appPath).completeBaseName();
            if (excluded().contains(appName)) continue;
            add(QStringLiteral("app:") + appPath, p, [&] {
                return DevItem{QStringLiteral("app:") + appPath,
                               appName,
                               browsers().contains(appName) ? DevKind::browser : DevKind::app,
                               appPath,
                               {},
                               0};
            });
            continue;
        }
        if (servers().contains(p.name) || p.name.startsWith(QLatin1String("node"))) {
            add(QStringLiteral("srv"), p, [] {
                return DevItem{QStringLiteral("srv"), QStringLiteral("Node & dev servers"), DevKind::server, {}, {}, 0};
            });
            continue;
        }
    }
    QVector<DevItem> out;
    for (const QString& id : order) {
        const DevItem& item = map[id];
        bool keep = keeps(item);
        // A desktop ID in the known set keeps the entry's item as its name would.
        if (!keep && item.appPath && apps)
            if (const auto* e = apps->forDesktopPath(*item.appPath)) keep = known().contains(e->id);
        if (keep) out.append(item);
    }
    std::stable_sort(out.begin(), out.end(), [](const DevItem& a, const DevItem& b) { return a.ramMB() > b.ramMB(); });
    return out;
}
