#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), never the machine's display.

#include "EndsWithTest.h"
#include "TestUtil.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

class OwnXServer {
public:
    explicit OwnXServer(const QString& screen = QStringLiteral("320x240x24")) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        m_proc.setProgram(xvfb);
        m_proc.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), screen});
        m_proc.setStandardErrorFile(QProcess::nullDevice());
        // SIGTERM: the server removes its lock file and socket as it goes.
        endsWithTest(m_proc, SIGTERM);
        m_proc.start();
        // The display number is the event; the deadline only bounds a server
        // that never comes up. Xvfb compiles its keymap first, which takes
        // seconds on a loaded machine.
        if (!m_proc.waitForStarted(30000)) return;
        QDeadlineTimer deadline(60000);
        while (!m_proc.canReadLine() && !deadline.hasExpired() && m_proc.state() == QProcess::Running)
            m_proc.waitForReadyRead(100);
        const QByteArray number = m_proc.readLine().trimmed();
        if (!number.isEmpty()) m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~OwnXServer() { stop(); }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // ":N", or empty when Xvfb is missing or did not start.
    QString display() const { return m_display; }
    qint64 pid() const { return m_proc.processId(); }
    // Ends the server now (the clients see it go).
    void stop() { endProcess(m_proc); }

private:
    QProcess m_proc;
    QString m_display;
};
