#pragma once
// A store over empty /proc, /sys and /etc folders and the wall clock: every
// reader answers its empty value, so a test sets the fields it needs itself.

#include "metrics/Store.h"
#include "platform/Defaults.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <memory>

struct EmptyStore {
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    EmptyStore() {
        MetricRoots roots;
        roots.proc = dir.path() + "/proc";
        roots.sys = dir.path() + "/sys";
        roots.etc = dir.path() + "/etc";
        roots.statvfsPath = dir.path();
        store = std::make_unique<Store>(Defaults::shared(), roots,
                                        [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; });
    }
    Store& operator*() { return *store; }
    Store* operator->() { return store.get(); }
};
