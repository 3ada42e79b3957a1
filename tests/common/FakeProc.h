#pragma once
// A /proc written by a test: process folders with the files the readers
// parse, laid out as the kernel does, in a folder of the test's own.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// Writes `text` to `path`, making the folders on the way; failing to fails the test.
inline void writeTestFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// The fields of /proc/PID/stat that the readers use; the others hold what a
// live kernel shows for an ordinary user process.
struct ProcStat {
    qint32 pid = 0;
    QByteArray comm = "proc";
    char state = 'S';
    qint32 ppid = 1;
    qint32 session = 0;  // 0: a session of its own
    quint64 utime = 0;   // clock ticks
    quint64 stime = 0;
    quint64 startTime = 100;  // clock ticks after boot
    qint64 rssPages = 0;
};

inline QByteArray statLine(const ProcStat& s) {
    const QByteArray pid = QByteArray::number(s.pid);
    return pid + " (" + s.comm + ") " + s.state + ' ' + QByteArray::number(s.ppid) + ' ' + pid + ' ' +
           QByteArray::number(s.session ? s.session : s.pid) + " 0 -1 4194304 10 0 0 0 " + QByteArray::number(s.utime) +
           ' ' + QByteArray::number(s.stime) + " 0 0 20 0 1 0 " + QByteArray::number(s.startTime) + " 1000000 " +
           QByteArray::number(s.rssPages) +
           " 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

// A folder standing in for /proc.
class FakeProcDir {
public:
    // In a temporary folder of its own.
    FakeProcDir() : m_own(std::make_unique<QTemporaryDir>()), m_path(m_own->path()) {}
    // At `path` (made when missing), which the caller owns.
    explicit FakeProcDir(const QString& path) : m_path(path) { QDir().mkpath(path); }

    QString path() const { return m_path; }
    // `rel` below the folder: "stat", "42/status".
    void write(const QString& rel, const QByteArray& text) const { writeTestFile(m_path + '/' + rel, text); }
    void putStat(const ProcStat& s) const { write(QString::number(s.pid) + "/stat", statLine(s)); }
    // /proc/PID/io with the two counters the readers take.
    void putIo(qint32 pid, quint64 readBytes, quint64 writtenBytes) const {
        write(QString::number(pid) + "/io",
              "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: " + QByteArray::number(readBytes) +
                  "\nwrite_bytes: " + QByteArray::number(writtenBytes) + "\ncancelled_write_bytes: 0\n");
    }
    void remove(qint32 pid) const { QDir(m_path + '/' + QString::number(pid)).removeRecursively(); }

private:
    std::unique_ptr<QTemporaryDir> m_own;
    QString m_path;
};
