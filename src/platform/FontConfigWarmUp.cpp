#include "platform/FontConfigWarmUp.h"

#include "platform/Async.h"

#include <fontconfig/fontconfig.h>

namespace FontConfigWarmUp {

namespace {
QFuture<void>& running() {
    static QFuture<void> future;
    return future;
}
}  // namespace

void start() {
    if (running().isValid()) return;
    // FcInit loads the current configuration once for the process; a later
    // FcInit (Qt's) returns at once.
    running() = Async::run([] { FcInit(); });
}

void finish() {
    if (running().isValid()) running().waitForFinished();
}

}  // namespace FontConfigWarmUp
