#pragma once
// A store filled with the readings of a busy laptop, for the render tool and
// the page benchmarks. The machine's facts (os-release, root volume, core
// layout, serial number) come from the test fixtures, copied into a
// throw-away tree that the store's readers are pointed at; the samples are
// set directly, so every page has something in every card.

#include "StoreTestAccess.h"
#include "metrics/Store.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

class PageStore {
public:
    PageStore() {
        const QString fixtures = QStringLiteral(VORLA_SOURCE_DIR "/tests/platform/fixtures/");
        copyTree(fixtures + "rootvolume/nvme", m_dir.path());
        copyTree(fixtures + "osrelease/debian", m_dir.path());
        write("proc/stat", cpuStat(12));
        write("sys/devices/cpu_core/cpus", "0-7\n");
        write("sys/devices/cpu_atom/cpus", "8-11\n");
        write("sys/class/dmi/id/product_serial", "PF3XK2Q9\n");

        MetricRoots roots;
        roots.proc = m_dir.path() + "/proc";
        roots.sys = m_dir.path() + "/sys";
        roots.etc = m_dir.path() + "/etc";
        roots.statvfsPath = m_dir.path();
        store = std::make_unique<Store>(Defaults::shared(), roots, [] { return 1.7e9 + 240; });
        fill(*store);
    }

    std::unique_ptr<Store> store;

    // A smooth, plausible history: a slow wave with some noise and a spike.
    static QVector<Point> history(int n, double base, double amp, double spike, quint64 seed) {
        QVector<Point> out;
        const double t0 = 1.7e9;
        quint64 s = seed;
        for (int i = 0; i < n; ++i) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            const double noise = double(s >> 40) / double(1ULL << 24) - 0.5;
            double v = base + amp * std::sin(i / 9.0) + amp * 0.5 * noise;
            if (i > n * 2 / 3 && i < n * 2 / 3 + 4) v += spike;
            out.append(Point{quint64(i + 1), t0 + 2.0 * i, std::max(0.0, v)});
        }
        return out;
    }

    static void fill(Store& s) {
        StoreTestAccess w(s);
        constexpr double GiB = 1024.0 * 1024 * 1024;
        w.model = QStringLiteral("ThinkPad X1 Carbon Gen 11");
        w.chip = QStringLiteral("13th Gen Intel(R) Core(TM) i7-1365U");
        w.coreCount = 12;
        w.cpu = CPUSample{0.46, 0.31, 0.15, {0.82, 0.64, 0.71, 0.55, 0.38, 0.47, 0.29, 0.33, 0.12, 0.08, 0.21, 0.05}};
        w.cpuHist = history(120, 0.35, 0.12, 0.3, 7);
        w.load = {2.14, 1.87, 1.52};
        w.uptime = 3 * 86400 + 7 * 3600 + 1260;
        w.gpu = GPUSample{0.23, 0.18, 0.07, 0, QStringLiteral("Intel Iris Xe Graphics")};
        w.gpuHist = history(120, 0.2, 0.08, 0.4, 3);
        w.renderHist = history(120, 0.16, 0.06, 0.3, 5);
        w.tilerHist = history(120, 0.06, 0.03, 0.1, 9);
        w.mem = MemSample{19.4 * GiB, 12.1 * GiB, 4.2 * GiB, 3.1 * GiB, 12.6 * GiB, 32 * GiB};
        w.memHist = history(120, 0.6, 0.03, 0.05, 11);
        w.swap = 1.2 * GiB;
        w.pressure = 1;
        w.diskTotal = 1.0e12;
        w.diskUsed = 4.12e11;
        w.diskR = 12.3e6;
        w.diskW = 2.1e6;
        w.diskRTotal = 184ULL * 1000 * 1000 * 1000;
        w.diskWTotal = 97ULL * 1000 * 1000 * 1000;
        w.diskRHist = history(120, 4e6, 3e6, 2e7, 13);
        w.diskWHist = history(120, 1.5e6, 1e6, 4e6, 17);
        w.rxRate = 3.4e6;
        w.txRate = 2.2e5;
        w.rxTotal = 21ULL * 1000 * 1000 * 1000;
        w.txTotal = 3ULL * 1000 * 1000 * 1000;
        w.rxHist = history(120, 2.5e6, 1.5e6, 3e6, 19);
        w.txHist = history(120, 3e5, 2e5, 0, 23);
        w.net = NetInfo{QStringLiteral("wlp0s20f3"), QStringLiteral("192.168.1.23"), QStringLiteral("192.168.1.1"),
                        18.4, true};
        w.latencyHist = history(40, 20, 6, 30, 29);
        w.battery = BatterySample{76, false, false, 215};
        w.batt = BatteryDetail{143, 0.92, 31.4, -9.8, 12.41, -0.79, 5100, 4700};
        w.temps = {{QStringLiteral("CPU tdie Package id 0"), 64},
                   {QStringLiteral("CPU tdie Core 0"), 61},
                   {QStringLiteral("CPU tdie Core 4"), 66},
                   {QStringLiteral("NAND nvme0 Composite"), 41.85},
                   {QStringLiteral("Battery gas gauge"), 31.4},
                   {QStringLiteral("acpitz"), 52},
                   {QStringLiteral("iwlwifi_1"), 44},
                   {QStringLiteral("pch_alderlake"), 57}};
        w.fans = {FanInfo{0, 2150, 1200, 5200}, FanInfo{1, 1980, 1200, 5200}};
        w.bt = {BTDevice{QStringLiteral("AA:01"), QStringLiteral("WH-1000XM4"), 80, true, QStringLiteral("Headphones")},
                BTDevice{QStringLiteral("AA:02"), QStringLiteral("MX Keys"), 15, true, QStringLiteral("Keyboard")},
                // A device whose name is also an interface word: it must stay as it is in Malay.
                BTDevice{QStringLiteral("AA:03"), QStringLiteral("Overview"), std::nullopt, false,
                         QStringLiteral("Speaker")}};
        w.procs = {
            ProcInfo{101, QStringLiteral("firefox"), 38.2, 1830},   ProcInfo{102, QStringLiteral("code"), 12.7, 960},
            ProcInfo{103, QStringLiteral("gnome-shell"), 9.1, 540}, ProcInfo{104, QStringLiteral("pipewire"), 2.4, 48},
            ProcInfo{105, QStringLiteral("vorla"), 0.9, 92},        ProcInfo{106, QStringLiteral("bash"), 0.1, 6}};
        w.gpuProcs = {IOProc{101, QStringLiteral("firefox"), 0.12, 0},
                      IOProc{103, QStringLiteral("gnome-shell"), 0.08, 0}};
        w.diskProcs = {IOProc{201, QStringLiteral("rsync"), 9.8e6, 1.2e6},
                       IOProc{101, QStringLiteral("firefox"), 1.1e6, 6.4e5},
                       IOProc{202, QStringLiteral("tracker-miner-f"), 2.4e5, 0}};
        w.netProcs = {IOProc{101, QStringLiteral("firefox"), 2.9e6, 1.4e5},
                      IOProc{301, QStringLiteral("syncthing"), 4.1e5, 7.2e4}};
    }

private:
    static QByteArray cpuStat(int n) {
        QByteArray out = "cpu  100 0 50 1000 0 0 0 0 0 0\n";
        for (int i = 0; i < n; ++i) out += "cpu" + QByteArray::number(i) + " 10 0 5 100 0 0 0 0 0 0\n";
        return out;
    }
    void write(const QString& rel, const QByteArray& text) {
        const QString path = m_dir.path() + "/" + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
    }
    // Files, folders and links (the by-label entries are links) of from, under to.
    static void copyTree(const QString& from, const QString& to) {
        QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString src = it.next();
            const QFileInfo fi(src);
            const QString dst = to + src.mid(from.size());
            if (fi.isSymLink()) {
                // The readers look only at the name a link points to.
                QDir().mkpath(QFileInfo(dst).path());
                QFile::link(fi.symLinkTarget(), dst);
            } else if (fi.isDir()) {
                QDir().mkpath(dst);
            } else {
                QDir().mkpath(QFileInfo(dst).path());
                QFile::copy(src, dst);
            }
        }
    }
    QTemporaryDir m_dir;
};
