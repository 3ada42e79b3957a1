#include "platform/Shell.h"

#include "platform/Log.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>

QString shell(const QString& path, const QStringList& arguments, int timeoutMs) {
    QProcess proc;
    proc.setProgram(path);
    proc.setArguments(arguments);
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.setInputChannelMode(QProcess::ForwardedInputChannel);
    proc.start(QIODevice::ReadOnly);
    if (!proc.waitForStarted(5000)) {
        qCWarning(lcPlatform) << "cannot start" << path << proc.errorString();
        return QString();
    }

    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Drain the pipe while the program runs, so large outputs never stall it.
    while (proc.state() != QProcess::NotRunning) {
        int wait = 1000;
        if (timeoutMs >= 0) {
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0) {
                qCWarning(lcPlatform) << path << "did not finish within" << timeoutMs << "ms; stopped";
                proc.kill();
                proc.waitForFinished(1000);
                break;
            }
            wait = static_cast<int>(std::min<qint64>(left, 1000));
        }
        proc.waitForReadyRead(wait);
        out += proc.readAllStandardOutput();
    }
    out += proc.readAllStandardOutput();
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    return decode(out);
}
