#pragma once
// The ways Vorla is asked to end other than its Quit button: a quit signal
// (a plain kill, Ctrl-C, a closed terminal), the session manager's request to
// save at logout, and logind announcing that the machine shuts down. Each one
// quits without asking anything: nobody is there to answer a question.

#include <QObject>
#include <functional>

class SessionEnd : public QObject {
    Q_OBJECT
public:
    // `quit` runs on the main thread for every request; it must be idempotent.
    explicit SessionEnd(std::function<void()> quit, QObject* parent = nullptr);

private slots:
    void prepareForShutdown(bool starting);

private:
    std::function<void()> m_quit;
};
