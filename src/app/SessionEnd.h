#pragma once
// The ways Vorla is asked to end other than its Quit button: a quit signal
// (a plain kill, Ctrl-C, a closed terminal), the session manager's request to
// save at logout, and logind announcing that the machine shuts down. None of
// them asks anything: nobody is there to answer a question.
//
// A quit signal and a shutdown quit at once. The request to save at logout
// only releases what must not outlive Vorla: the user may still cancel the
// logout, and when it goes on the session's end follows (the release is
// idempotent, and also registered with atexit).

#include <QObject>
#include <functional>

class SessionEnd : public QObject {
    Q_OBJECT
public:
    // Both run on the main thread and must be idempotent.
    SessionEnd(std::function<void()> quit, std::function<void()> release, QObject* parent = nullptr);

private slots:
    void prepareForShutdown(bool starting);

private:
    std::function<void()> m_quit;
    std::function<void()> m_release;
};
