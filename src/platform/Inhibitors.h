#pragma once
// Sleep locks of the login manager (logind `Inhibit`, system bus) and of the
// desktop's screen saver (`org.freedesktop.ScreenSaver.Inhibit`, session bus),
// and the list of every lock logind holds.
//
// Every call is asynchronous with a time limit, so a hung service cannot hold
// up the caller. A logind lock is a file descriptor: the lock lasts until it is
// closed. Vorla keeps it close-on-exec, so no child ever inherits it and
// outlives a released lock.

#include <QDBusConnection>
#include <QString>
#include <QVector>
#include <optional>
#include <qcoro/qcorotask.h>

// One logind lock, owned: closing (or destroying) it releases the lock.
class InhibitorFd {
public:
    InhibitorFd() = default;
    explicit InhibitorFd(int fd) : m_fd(fd) {}
    ~InhibitorFd() { close(); }
    InhibitorFd(InhibitorFd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    InhibitorFd& operator=(InhibitorFd&& o) noexcept;
    InhibitorFd(const InhibitorFd&) = delete;
    InhibitorFd& operator=(const InhibitorFd&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close();

private:
    int m_fd = -1;
};

// One row of logind's `ListInhibitors`.
struct InhibitorEntry {
    QString what;  // ":"-separated list: "idle", "sleep", "handle-lid-switch", ...
    QString who;
    QString why;
    QString mode;  // "block" or "delay"
    uint uid = 0;
    uint pid = 0;
    bool operator==(const InhibitorEntry&) const = default;
};

// Why a logind lock was not granted.
enum class InhibitFailure {
    none,
    noBus,      // no system bus to ask
    noService,  // nobody owns logind's name: it is not running
    noAnswer,   // asked, but no answer within the limit
    refused,    // logind answered with an error
};

class Inhibitors {
public:
    // The buses to speak to; by default the machine's system and session buses.
    Inhibitors();
    Inhibitors(QDBusConnection system, QDBusConnection session);

    static constexpr int kTimeoutMs = 5000;

    // A logind lock of `what` ("idle", "sleep") in `mode` ("block", or "delay"
    // to hold sleep back only until the lock is closed); none when logind is
    // unreachable, refuses or does not answer within the limit.
    QCoro::Task<std::optional<InhibitorFd>> inhibit(QString what, QString who, QString why,
                                                    QString mode = QStringLiteral("block"));
    // The same, saying why when no lock was granted.
    struct Lock {
        std::optional<InhibitorFd> fd;
        InhibitFailure failure = InhibitFailure::none;
    };
    QCoro::Task<Lock> tryInhibit(QString what, QString who, QString why, QString mode = QStringLiteral("block"));
    // The screen saver's display lock; its cookie, or none.
    QCoro::Task<std::optional<uint>> inhibitDisplay(QString application, QString reason);
    // Fire and forget: the lock ends with the call (or with Vorla).
    void uninhibitDisplay(uint cookie);
    // Every lock logind holds; none when logind cannot be asked.
    QCoro::Task<std::optional<QVector<InhibitorEntry>>> list();
    // The same, blocking for at most `timeoutMs` (background threads and tools).
    std::optional<QVector<InhibitorEntry>> listBlocking(int timeoutMs = kTimeoutMs);

    QDBusConnection& system() { return m_system; }
    QDBusConnection& session() { return m_session; }

private:
    QDBusConnection m_system;
    QDBusConnection m_session;
};

// The failure a D-Bus error name stands for (a reply that is no error: refused).
InhibitFailure inhibitFailureOf(const QString& errorName);

// Parses the reply of `ListInhibitors` (an array of (ssssuu)).
QVector<InhibitorEntry> inhibitorEntries(const QVariant& replyArgument);
