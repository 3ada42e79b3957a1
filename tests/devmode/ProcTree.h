#pragma once
// A /proc tree written by a test: one folder per process with the files the
// developer-mode readers look at, and an `exe` link to a path that need not exist.

#include "FakeProc.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

struct FakeProc {
    qint32 pid = 0;
    QString exe = {};  // empty: no link (a kernel thread, or unreadable)
    QString comm = "proc";
    quint32 uid = 4242;  // not the runner's: the folders of the tree are the runner's
    char state = 'S';
    qint32 ppid = 1;
    qint32 session = 0;  // 0: the pid of the test's fake shell, 500
    quint64 ticks = 0;   // utime; stime is 0
    quint64 startTime = 1000;
    quint64 rssAnonKB = 0;
    quint64 swapKB = 0;
    quint64 statRssLag = 0;  // pages by which stat's resident count lags statm's, as on a live kernel
    QStringList args = {};
    QByteArray cgroup = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-term.scope\n";
};

struct ProcTree {
    QTemporaryDir dir;
    FakeProcDir procDir{dir.path() + "/proc"};
    ProcTree() { QDir(dir.path()).mkpath("sys/class/power_supply"); }
    QString proc() const { return dir.path() + "/proc"; }
    QString sys() const { return dir.path() + "/sys"; }

    void write(const QString& rel, const QByteArray& text) { writeTestFile(dir.path() + "/" + rel, text); }
    void add(const FakeProc& p) {
        const QString base = QString("%1/").arg(p.pid);
        const qint32 session = p.session ? p.session : 500;
        // Resident pages count 10 shared (file-backed) pages on top of the anonymous ones.
        const quint64 pageKB = quint64(sysconf(_SC_PAGESIZE)) / 1024;
        const quint64 resident = p.rssAnonKB / pageKB + 10;
        procDir.putStat({p.pid, p.comm.toUtf8(), p.state, p.ppid, session, p.ticks, 0, p.startTime,
                         qint64(resident - p.statRssLag)});
        procDir.write(base + "status", QString("Name:\t%1\nState:\t%2\nUid:\t%3\t%3\t%3\t%3\nVmRSS:\t999 kB\n"
                                               "RssAnon:\t%4 kB\nVmSwap:\t%5 kB\n")
                                           .arg(p.comm)
                                           .arg(p.state)
                                           .arg(p.uid)
                                           .arg(p.rssAnonKB)
                                           .arg(p.swapKB)
                                           .toUtf8());
        procDir.write(base + "statm", QString("5000 %1 10 5 0 100 0\n").arg(resident).toUtf8());
        QByteArray cmd;
        for (const auto& a : p.args) cmd += a.toUtf8() + '\0';
        procDir.write(base + "cmdline", cmd);
        procDir.write(base + "cgroup", p.cgroup);
        const QString link = procDir.path() + "/" + base + "exe";
        QFile::remove(link);
        if (!p.exe.isEmpty()) { ASSERT_TRUE(QFile::link(p.exe, link)); }
    }
    void remove(qint32 pid) { procDir.remove(pid); }
};
