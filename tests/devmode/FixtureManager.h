#pragma once
// A developer-mode manager over a fixture /proc tree: signals are checked
// against the tree and recorded, never sent, so no real process is touched.

#include "AppFolder.h"
#include "ProcTree.h"
#include "TestUtil.h"

#include "devmode/DevManager.h"
#include "platform/Defaults.h"
#include "platform/SettingsKeys.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <memory>

struct Sent {
    qint32 pid;
    int sig;
    bool operator==(const Sent&) const = default;
};

// A manager over a fixture tree; signals are checked against the tree and recorded.
struct FixtureManager {
    ProcTree tree;
    AppFolder apps;
    QDateTime clock = QDateTime(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc());
    QVector<Sent> sent;
    QVector<IOProc> gpu;
    // The pid sets whose windows the manager asked to close; with
    // `windowsClose`, such a request answers that windows were asked.
    QVector<QSet<qint32>> closed;
    bool windowsClose = false;
    QStringList opened;
    // Called for each signal delivered, after it is recorded: what the process does on it.
    std::function<void(qint32 pid, int sig)> onSignal;
    std::unique_ptr<DevManager> dm;

    // Off: the manager reads the real clock.
    bool fixedClock = true;

    FixtureManager() { resetDefaults(); }
    virtual ~FixtureManager() = default;
    DevManager& make() {
        DevManager::Options o;
        o.procRoot = tree.proc();
        o.sysRoot = tree.sys();
        o.uid = 4242;
        o.selfPid = 999;
        o.desktopDirs = {apps.data()};
        if (fixedClock) o.now = [this] { return clock; };
        o.gpuProcs = [this] { return gpu; };
        o.deliver = [this](qint32 pid, int sig) {
            sent.append({pid, sig});
            if (onSignal) onSignal(pid, sig);
            return true;
        };
        o.open = [this](const QString& path) {
            opened.append(path);
            return true;
        };
        o.closeWindows = [this](const QSet<qint32>& pids) {
            closed.append(pids);
            return windowsClose;
        };
        dm = std::make_unique<DevManager>(Defaults::shared(), o);
        dm->settleMs = 1;
        return *dm;
    }
    // Gives the tree a boot time, so start times become points in time.
    QDateTime boot;
    void bootAt(const QDateTime& when) {
        boot = when;
        tree.write("proc/stat",
                   QString("cpu  1 2 3 4 5 6 7 0 0 0\nbtime %1\nprocesses 9\n").arg(when.toSecsSinceEpoch()).toUtf8());
    }
    // The start time, in clock ticks after boot, of a process started at `at`.
    quint64 startTicks(const QDateTime& at) const { return quint64(boot.secsTo(at) * sysconf(_SC_CLK_TCK)); }
    bool scanNow() {
        // A scan already on its way may have read the tree before the test changed it.
        if (!waitUntil([&] { return !dm->scanning(); }, 5000)) return false;
        const int before = dm->tick();
        dm->scan();
        return waitUntil([&] { return dm->tick() > before; }, 5000);
    }
    const DevItem* item(const QString& id) const {
        for (const auto& i : dm->items)
            if (i.id == id) return &i;
        return nullptr;
    }
    QStringList frozenKey() const {
        QStringList out;
        for (const auto& v : Defaults::shared().get(Settings::Key::DevFrozen).toArray()) out << v.toString();
        out.sort();
        return out;
    }
};
