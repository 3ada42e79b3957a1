#pragma once
// The one way Vorla runs work off the main thread. A coroutine on the main
// thread writes
//
//     const auto list = co_await Async::run([reader] { return reader->topProcesses(); });
//
// and carries on, on the main thread, with the result. The work runs on a
// small shared pool, so a hung tool cannot pile up threads.
//
// Work that waits on an outside program (developer mode's tools, the power
// tool, the audio tool) goes through runTool instead: a pool of its own, so
// that tools that hang until their time limit never hold a thread the store's
// sampling needs. Every such program runs under a time limit (see shell()).

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace Async {

// The background pool: at most four threads.
QThreadPool& pool();

template <typename Work>
auto run(Work&& work) {
    return QtConcurrent::run(&pool(), std::forward<Work>(work));
}

// The pool for work that runs outside programs: at most four threads too.
QThreadPool& toolPool();

template <typename Work>
auto runTool(Work&& work) {
    return QtConcurrent::run(&toolPool(), std::forward<Work>(work));
}

// Counts the tasks of one owner that are still on their way, so the owner can
// wait for them before the state they use goes away. Main thread only.
class Tasks {
public:
    // Held for the life of one task (a local of the coroutine).
    class Running {
    public:
        explicit Running(Tasks& tasks) : m_tasks(&tasks) {
            ++m_tasks->m_count;
            ++m_tasks->m_started;
        }
        ~Running() {
            if (m_tasks) --m_tasks->m_count;
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        Tasks* m_tasks;
    };

    int count() const { return m_count; }
    // Tasks started so far, finished or not.
    int started() const { return m_started; }
    // Runs the main thread's queued events until every task has come back.
    void drain();

private:
    int m_count = 0;
    int m_started = 0;
};

}  // namespace Async
