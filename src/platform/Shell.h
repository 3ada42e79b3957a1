#pragma once
// Runs a command-line tool and answers what it wrote to standard output.

#include <QString>
#include <QStringList>

// Runs `path` (absolute; no search path, no shell) with `arguments` passed
// unchanged. Standard error is discarded; standard input, environment and
// working directory are inherited. Reads the output to the end, then waits for
// the exit; the exit status is not examined. Ill-formed UTF-8 becomes U+FFFD.
// Empty when the program cannot be started.
//
// `timeoutMs` < 0 waits as long as the program runs. Callers on background
// threads pass a generous limit so that a hung tool cannot pile up threads;
// a program that outlives it is killed and whatever it wrote is answered.
QString shell(const QString& path, const QStringList& arguments, int timeoutMs = -1);

// What a program run by `shellIsolated` did.
struct ShellRun {
    QString output;
    QString errors;  // standard error, its first 4 KiB
    bool started = false;
    bool timedOut = false;  // ended by the time limit
};

// As shell(), for programs not trusted to end cleanly (a downloaded update's):
// the program runs in a process group of its own, and when it ends or its time
// is up the whole group is killed, so nothing it started outlives the run.
// Standard error is kept apart (`errors`) rather than discarded.
ShellRun shellIsolated(const QString& path, const QStringList& arguments, int timeoutMs);
