#pragma once
// SIGTERM, SIGINT and SIGHUP (a plain kill, Ctrl-C, a closed terminal) turned
// into a Qt signal on the main thread, so the application can quit in order
// instead of dying where it stands.
//
// The handler only writes the signal's number into a pipe that the event loop
// watches (the self-pipe pattern). Nothing is blocked, so child processes start
// with the usual signal mask; the pipe is close-on-exec and exec resets the
// handlers, so children see nothing of this.

#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers on first call (on the main thread, with the
    // application object alive) and answers the process-wide instance.
    static QuitSignals& install();

    // The signals that end the process in order.
    static const int kSignals[3];

signals:
    // Emitted on the main thread once per delivered signal.
    void received(int signalNumber);

private:
    QuitSignals();
    void drain();
    QSocketNotifier* m_notifier = nullptr;
};
