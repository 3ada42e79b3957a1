#include "platform/Async.h"

#include <QCoreApplication>

namespace {
// Named, so a thread list tells which pool a thread belongs to.
QThreadPool* fourThreads(const char* name) {
    auto* p = new QThreadPool();
    p->setObjectName(QString::fromLatin1(name));
    p->setMaxThreadCount(4);
    // Start-up runs many tasks at once; afterwards a page's tasks come one at
    // a time every few seconds and need one thread, not the start's four kept
    // for Qt's default half minute.
    p->setExpiryTimeout(8000);
    return p;
}
}  // namespace

QThreadPool& Async::pool() {
    static QThreadPool* pool = fourThreads("vorla.async");
    return *pool;
}

QThreadPool& Async::toolPool() {
    static QThreadPool* pool = fourThreads("vorla.tools");
    return *pool;
}

void Async::Tasks::drain() {
    // A task comes back through a queued event (the future watcher's), so the
    // queue must turn while we wait.
    while (m_count > 0) {
        pool().waitForDone(25);
        toolPool().waitForDone(25);
        QCoreApplication::sendPostedEvents();
    }
}
