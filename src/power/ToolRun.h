#pragma once
// One run of a command-line tool for the power service: an argument list (no
// shell), a time limit, and the tool killed when it outlives it. The runner
// is a function so tests can stand in for systemctl and systemd-run.
// Main thread only (it awaits the process on the event loop).

#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

struct ToolResult {
    bool started = false;
    int exitCode = -1;
    QString out;
    QString err;
};

using ToolRunner = std::function<QCoro::Task<ToolResult>(QString program, QStringList args, int timeoutMs)>;

// Runs `program` (found on PATH unless absolute) with a time limit.
QCoro::Task<ToolResult> runTool(QString program, QStringList args, int timeoutMs);
