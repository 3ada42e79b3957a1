#pragma once
// Lists the current user's processes with CPU use, an estimate of power, the
// memory footprint and whether each is stopped; turns a list into the
// workloads the user sees (`group`). What the signal guard refuses (the
// desktop's own processes, Vorla) is never listed: nothing could be done to it.
//
// Linux has no per-process energy counter, so `watts` is the machine's power
// shared out by CPU time: P x (the process's CPU time in the interval /
// (cores x interval)). P is the package power from RAPL when its counter is
// readable, else the battery's discharge power while on battery, else
// `kWattsPerBusyCore` for every fully busy core.

#include "devmode/DevTypes.h"
#include "platform/DesktopEntries.h"
#include "platform/UserProcesses.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

class DevSampler {
public:
    static constexpr double kWattsPerBusyCore = 5.0;

    struct Options {
        QString procRoot = QStringLiteral("/proc");
        QString sysRoot = QStringLiteral("/sys");
        std::optional<quint32> uid;     // empty: the real user id of this program
        std::optional<qint32> selfPid;  // empty: this program's
        int cores = 0;                  // 0: the machine's logical processors
        long ticksPerSecond = 0;        // 0: the system's
    };
    DevSampler();
    explicit DevSampler(Options options);

    // One pass; `now` in seconds on the monotonic clock (empty: the clock).
    QVector<DevProc> procs(std::optional<double> now = std::nullopt);

    // The power shared out in the last pass, in watts, and where it came from.
    enum class PowerSource { none, rapl, battery, perCore };
    double lastPower() const { return m_lastPower; }
    PowerSource lastPowerSource() const { return m_lastSource; }

    static const QSet<QString>& excluded();
    // Whether a desktop entry is the desktop's own: hidden from menus
    // (NoDisplay) and either running a program from a libexec folder (the
    // portals' backends, prompters, agents) or made for named desktops only.
    // Its processes are never an item.
    static bool desktopOwn(const DesktopEntries::Entry& entry);
    static const QSet<QString>& browsers();
    static const QSet<QString>& known();
    static const QSet<QString>& servers();

    // The items of one list in display order. `apps` maps executables to
    // desktop entries (none: only ".app" folders make applications).
    static QVector<DevItem> group(const QVector<DevProc>& procs, const DesktopEntries* apps = nullptr);

    // A browser helper's marker from its arguments: "(Renderer)", "(GPU)",
    // "(Plugin)" or empty.
    static QString helperSuffix(const QStringList& args);

private:
    struct Prev {
        quint64 cpuNs = 0;
        quint64 startTime = 0;
    };
    double machinePower(double dt, quint64 busyNs);

    Options m_options;
    quint32 m_uid = 0;
    int m_cores = 1;
    QHash<qint32, Prev> m_prev;
    // The guard's answer per process, asked again only when the pid names
    // another process or runs another program.
    struct Guarded {
        quint64 startTime = 0;
        QString comm;
        bool desktop = false;
    };
    QHash<qint32, Guarded> m_desktop;
    UserProcesses::Cache m_cache;
    double m_prevT = 0;
    std::optional<quint64> m_prevEnergyUj;
    QString m_raplPath;
    double m_lastPower = 0;
    PowerSource m_lastSource = PowerSource::none;
};
