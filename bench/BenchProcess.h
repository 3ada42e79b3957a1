#pragma once
// What the benchmark programs share to start other programs and to measure
// CPU time: children that die with the benchmark, clock ticks read from
// /proc, and waiting in an event loop that does not poll, so that the main
// thread's CPU is the application's own.

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <signal.h>
#include <sys/prctl.h>

namespace bench {

// A child that dies with the benchmark, whatever happens to it.
class Child {
public:
    Child() {
        m_p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~Child() {
        if (m_p.state() == QProcess::NotRunning) return;
        m_p.terminate();
        if (!m_p.waitForFinished(3000)) m_p.kill();
        m_p.waitForFinished(3000);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // `read`: its standard output is kept for readLine().
    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env, bool read = false) {
        m_p.setProcessEnvironment(env);
        m_p.setStandardErrorFile(QProcess::nullDevice());
        if (!read) m_p.setStandardOutputFile(QProcess::nullDevice());
        m_p.start(program, args);
        return m_p.waitForStarted(5000);
    }
    QString readLine(int ms) {
        QElapsedTimer t;
        t.start();
        while (!m_p.canReadLine() && t.elapsed() < ms) m_p.waitForReadyRead(100);
        return QString::fromUtf8(m_p.readLine()).trimmed();
    }
    qint64 pid() const { return m_p.processId(); }

private:
    QProcess m_p;
};

// utime + stime of a process or one of our threads, in clock ticks.
inline qint64 ticks(const QString& statPath) {
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}
inline qint64 ticksOf(qint64 pid) { return ticks(QStringLiteral("/proc/%1/stat").arg(pid)); }

// CPU ticks of each of our threads, by thread name.
inline QMap<QString, qint64> threadTicks() {
    QMap<QString, qint64> out;
    const QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid) + "/comm");
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        out[name] += ticks(tasks.filePath(tid) + "/stat");
    }
    return out;
}

// CPU ticks of this process, split into the harness's threads (named in
// `harness`: the phone, a window mover) and all the others.
struct Split {
    qint64 measured = 0, harness = 0;
};
inline Split ownTicks(const QStringList& harness) {
    Split s;
    const QMap<QString, qint64> threads = threadTicks();
    for (auto it = threads.begin(); it != threads.end(); ++it)
        (harness.contains(it.key()) ? s.harness : s.measured) += it.value();
    return s;
}

inline void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        pump(50);
    }
    return true;
}

inline qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace bench
