#include "platform/Shell.h"

#include "platform/Log.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>

#include <csignal>
#include <unistd.h>

namespace {
ShellRun run(const QString& path, const QStringList& arguments, int timeoutMs, bool ownGroup) {
    ShellRun result;
    QProcess proc;
    if (ownGroup) proc.setChildProcessModifier([] { ::setpgid(0, 0); });
    proc.setProgram(path);
    proc.setArguments(arguments);
    // The isolated run keeps what the program says went wrong; shell() does not.
    if (!ownGroup) proc.setStandardErrorFile(QProcess::nullDevice());
    proc.setInputChannelMode(QProcess::ForwardedInputChannel);
    proc.start(QIODevice::ReadOnly);
    if (!proc.waitForStarted(5000)) {
        qCWarning(lcPlatform) << "cannot start" << path << proc.errorString();
        return result;
    }
    result.started = true;
    const pid_t group = pid_t(proc.processId());

    QByteArray out;
    QByteArray err;
    constexpr qsizetype errorLimit = 4096;
    const auto readErrors = [&] {
        const QByteArray more = proc.readAllStandardError();
        if (err.size() < errorLimit) err += more.left(errorLimit - err.size());
    };
    QElapsedTimer clock;
    clock.start();
    // Drain the pipe while the program runs, so large outputs never stall it.
    while (proc.state() != QProcess::NotRunning) {
        int wait = 1000;
        if (timeoutMs >= 0) {
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0) {
                qCWarning(lcPlatform) << path << "did not finish within" << timeoutMs << "ms; stopped";
                result.timedOut = true;
                if (ownGroup) ::kill(-group, SIGKILL);
                proc.kill();
                proc.waitForFinished(1000);
                break;
            }
            wait = static_cast<int>(std::min<qint64>(left, 1000));
        }
        proc.waitForReadyRead(wait);
        out += proc.readAllStandardOutput();
        readErrors();
    }
    out += proc.readAllStandardOutput();
    readErrors();
    // What the program left running goes with it. The group's id stays
    // reserved while any member lives, so this reaches no other process.
    if (ownGroup) ::kill(-group, SIGKILL);
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    result.output = decode(out);
    result.errors = QString::fromUtf8(err);
    return result;
}
}  // namespace

QString shell(const QString& path, const QStringList& arguments, int timeoutMs) {
    return run(path, arguments, timeoutMs, false).output;
}

ShellRun shellIsolated(const QString& path, const QStringList& arguments, int timeoutMs) {
    return run(path, arguments, timeoutMs, true);
}
