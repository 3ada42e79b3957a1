#pragma once
// Shared by the window and Settings tests: a store over empty roots (its
// readers find nothing, so the tests fill the fields themselves), and a way
// to let queued work run.

#include "EmptyStore.h"
#include "metrics/Store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QTemporaryDir>
#include <memory>

using BlankStore = EmptyStore;

// Runs queued calls, zero timers and deferred deletions.
inline void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
