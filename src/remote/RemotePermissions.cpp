// What this session lets a viewer do, as the Remote page shows it.
#include "remote/RemotePage.h"

#include "platform/x11/ScreenAccess.h"

RemotePage::Permissions RemotePage::probePermissions() {
    const ScreenAccess::Access access = ScreenAccess::probe();
    Permissions out;
    out.capture = access.capture;
    out.input = access.input;
    return out;
}
