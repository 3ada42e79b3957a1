#pragma once
// Child processes of the test: copies of /bin/sleep under chosen names, so
// that every signal a test sends reaches only its own children.

#include "EndsWithTest.h"
#include "TestUtil.h"
#include "platform/UserProcesses.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

struct Children {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> procs;
    std::vector<qint32> pids;  // processId() reads 0 once a child has ended

    ~Children() {
        for (auto& p : procs) {
            if (p->state() == QProcess::NotRunning) continue;
            ::kill(qint32(p->processId()), SIGCONT);
            p->kill();
            p->waitForFinished(5000);
        }
    }
    // Starts <dir>/<rel> (a copy of /bin/sleep) with "120"; answers its pid, 0 on failure.
    qint32 start(const QString& rel) {
        const QString path = dir.path() + "/" + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!QFileInfo::exists(path) && !QFile::copy("/bin/sleep", path)) return 0;
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto p = std::make_unique<QProcess>();
        endsWithTest(*p);
        p->start(path, {"120"});
        if (!p->waitForStarted(5000)) return 0;
        const qint32 pid = qint32(p->processId());
        procs.push_back(std::move(p));
        pids.push_back(pid);
        // The exec has happened once /proc shows the copy's name.
        waitUntil(
            [&] {
                return UserProcesses::exeBaseName(UserProcesses::exePathOf("/proc", pid)) == QFileInfo(path).fileName();
            },
            5000);
        return pid;
    }
    static char state(qint32 pid) {
        const auto s = UserProcesses::statOf("/proc", pid);
        return s ? s->state : '?';
    }
    // Whether a SIGSTOP reached the process: it is stopped, or the signal is
    // still pending. The pending sets are read first: the kernel takes a stop
    // signal off them and marks the process stopped under one lock, so one
    // sent before this call shows in the one or the other, however busy the
    // machine is.
    static bool stopReached(qint32 pid) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly)) return false;
        const quint64 stopBit = quint64(1) << (SIGSTOP - 1);
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
                if (line.mid(7).trimmed().toULongLong(nullptr, 16) & stopBit) return true;
        return state(pid) == 'T';
    }
    static bool waitState(qint32 pid, char want) {
        return waitUntil([&] { return state(pid) == want; }, 5000);
    }
    static bool waitRunning(qint32 pid) {
        return waitUntil(
            [&] {
                const char s = state(pid);
                return s == 'S' || s == 'R';
            },
            5000);
    }
    bool waitExit(qint32 pid) {
        for (size_t i = 0; i < procs.size(); ++i)
            if (pids[i] == pid) return procs[i]->state() == QProcess::NotRunning || procs[i]->waitForFinished(5000);
        return false;
    }
    static quint64 startTime(qint32 pid) {
        const auto s = UserProcesses::statOf("/proc", pid);
        return s ? s->startTime : 0;
    }
};
