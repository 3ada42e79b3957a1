#pragma once
// Shared by the window and Settings tests: a store over empty roots (its
// readers find nothing, so the tests fill the fields themselves), and a way
// to let queued work run.

#include "metrics/Store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QTemporaryDir>
#include <memory>

struct BlankStore {
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    BlankStore() {
        MetricRoots roots;
        roots.proc = dir.path() + "/proc";
        roots.sys = dir.path() + "/sys";
        roots.etc = dir.path() + "/etc";
        roots.statvfsPath = dir.path();
        store = std::make_unique<Store>(roots, [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; });
    }
    Store& operator*() { return *store; }
    Store* operator->() { return store.get(); }
};

// Runs queued calls, zero timers and deferred deletions.
inline void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
