#pragma once
// A writable fake /proc and /sys for a store to read instead of the machine's.

#include "FakeProc.h"

#include "metrics/Store.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

// A writable fake /proc and /sys the store reads instead of the machine's.
struct FakeMachine {
    QTemporaryDir dir;
    FakeProcDir proc{dir.path() + "/proc"};
    double clock = 1000.0;

    FakeMachine() {
        QDir(dir.path()).mkpath("proc/net");
        QDir(dir.path()).mkpath("proc/pressure");
        QDir(dir.path()).mkpath("sys/class/power_supply");
        setCpu(100, 100);
        setNet(1000, 500);
        write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 200 kB\nMemAvailable: 400 kB\n");
        write("proc/loadavg", "1.5 1.0 0.5 1/100 42\n");
        write("proc/uptime", "12345.6 100.0\n");
    }
    void write(const QString& rel, const QByteArray& text) { writeTestFile(dir.path() + "/" + rel, text); }
    void setCpu(quint64 user, quint64 idle) {
        write("proc/stat",
              QString("cpu  %1 0 0 %2 0 0 0 0 0 0\ncpu0 %1 0 0 %2 0 0 0 0 0 0\n").arg(user).arg(idle).toLatin1());
    }
    void setNet(quint64 rx, quint64 tx) {
        write("proc/net/dev", QString("Inter-|   Receive |  Transmit\n face |bytes packets|bytes\n"
                                      "    lo: 999999 1 0 0 0 0 0 0 999999 1 0 0 0 0 0 0\n"
                                      "  eth0: %1 1 0 0 0 0 0 0 %2 1 0 0 0 0 0 0\n")
                                  .arg(rx)
                                  .arg(tx)
                                  .toLatin1());
    }
    void setDiskSectors(quint64 read, quint64 written) {
        QDir(dir.path()).mkpath("sys/block/sda/device");
        write("proc/diskstats", QString("   8       0 sda 10 0 %1 5 20 0 %2 7 0 9 12 0 0 0 0\n"
                                        "   8       1 sda1 10 0 999999 5 20 0 999999 7 0 9 12 0 0 0 0\n")
                                    .arg(read)
                                    .arg(written)
                                    .toLatin1());
    }
    // One process: /proc/PID/stat and, when given, /proc/PID/io.
    void addProcess(int pid, const QString& name, quint64 rssPages,
                    std::optional<std::pair<quint64, quint64>> io = {}) {
        proc.putStat({pid, name.toUtf8(), 'S', 1, 0, 5, 5, quint64(900 + pid), qint64(rssPages)});
        if (io) proc.putIo(pid, io->first, io->second);
    }
    void removeProcess(int pid) { proc.remove(pid); }
    // hwmon<index> with one temperature (millidegrees) and, optionally, one fan.
    void setHwmon(int index, const QString& chip, qint64 milliCelsius, std::optional<int> fanRpm = {}) {
        const QString base = QString("sys/class/hwmon/hwmon%1").arg(index);
        QDir(dir.path()).mkpath(base);
        write(base + "/name", chip.toLatin1() + "\n");
        write(base + "/temp1_input", QByteArray::number(milliCelsius) + "\n");
        if (fanRpm) write(base + "/fan1_input", QByteArray::number(*fanRpm) + "\n");
    }
    void setBattery(int cycles) {
        QDir(dir.path()).mkpath("sys/class/power_supply/BAT0");
        write("sys/class/power_supply/BAT0/type", "Battery\n");
        write("sys/class/power_supply/BAT0/cycle_count", QByteArray::number(cycles) + "\n");
        write("sys/class/power_supply/BAT0/capacity", "80\n");
        write("sys/class/power_supply/BAT0/status", "Discharging\n");
    }
    MetricRoots roots() const {
        MetricRoots r;
        r.proc = dir.path() + "/proc";
        r.sys = dir.path() + "/sys";
        r.etc = dir.path() + "/etc";
        r.statvfsPath = dir.path();
        return r;
    }
    std::unique_ptr<Store> store() {
        return std::make_unique<Store>(Defaults::shared(), roots(), [this] { return clock; });
    }
};
