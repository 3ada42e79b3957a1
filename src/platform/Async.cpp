#include "platform/Async.h"

#include <QCoreApplication>

QThreadPool& Async::pool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

void Async::Tasks::drain() {
    // A task comes back through a queued event (the future watcher's), so the
    // queue must turn while we wait.
    while (m_count > 0) {
        pool().waitForDone(50);
        QCoreApplication::sendPostedEvents();
    }
}
