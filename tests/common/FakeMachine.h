#pragma once
// A writable fake /proc and /sys for a store to read instead of the machine's.

#include "metrics/Store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// A writable fake /proc and /sys the store reads instead of the machine's.
struct FakeMachine {
    QTemporaryDir dir;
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
    void write(const QString& rel, const QByteArray& text) {
        QFile f(dir.path() + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    void setCpu(quint64 user, quint64 idle) {
        write("proc/stat", QString("cpu  %1 0 0 %2 0 0 0 0 0 0\ncpu0 %1 0 0 %2 0 0 0 0 0 0\n")
                               .arg(user).arg(idle).toLatin1());
    }
    void setNet(quint64 rx, quint64 tx) {
        write("proc/net/dev", QString("Inter-|   Receive |  Transmit\n face |bytes packets|bytes\n"
                                      "    lo: 999999 1 0 0 0 0 0 0 999999 1 0 0 0 0 0 0\n"
                                      "  eth0: %1 1 0 0 0 0 0 0 %2 1 0 0 0 0 0 0\n")
                                  .arg(rx).arg(tx).toLatin1());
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
        return std::make_unique<Store>(roots(), [this] { return clock; });
    }
};
