#include "power/ToolRun.h"

#include <QProcess>
#include <QStandardPaths>
#include <qcoro/qcoroprocess.h>

QCoro::Task<ToolResult> runTool(QString program, QStringList args, int timeoutMs) {
    ToolResult r;
    const QString path = program.startsWith(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) co_return r;
    QProcess proc;
    proc.setProgram(path);
    proc.setArguments(args);
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start();
    if (!co_await qCoro(proc).waitForStarted(timeoutMs)) co_return r;
    r.started = true;
    if (!co_await qCoro(proc).waitForFinished(timeoutMs)) {
        proc.kill();
        proc.waitForFinished(1000);
        r.err = QString::fromUtf8("%1 did not finish").arg(program);
        co_return r;
    }
    r.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    r.out = QString::fromUtf8(proc.readAllStandardOutput());
    r.err = QString::fromUtf8(proc.readAllStandardError()).trimmed();
    co_return r;
}
