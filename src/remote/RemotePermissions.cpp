// What this session lets a viewer do, as the Remote page shows it.
#include "remote/RemotePage.h"
#include "remote/RemoteService.h"
#include "remote/screen/ScreenServer.h"

#include "platform/wayland/PortalLink.h"
#include "platform/x11/ScreenAccess.h"

RemotePage::Permissions RemotePage::probePermissions() {
    const ScreenAccess::Access access = ScreenAccess::probe();
    Permissions out;
    out.capture = access.capture;
    out.input = access.input;
    return out;
}

void RemotePage::usePortal(PortalLink* link) {
    m_probe = [link] {
        const PortalLink::Access access = link->access();
        Permissions out;
        out.capture = access.granted;
        out.input = access.granted && access.input;
        out.reason = access.reason;
        return out;
    };
    m_request = [link] { link->request(); };
    // The desktop answers later (the person reads its dialog), and a viewer's
    // session may change the grant too.
    connect(link, &PortalLink::changed, this, [this, link] {
        // A grant ends what kept capture from starting before (a cancelled
        // dialog, a failure): its text would only mislead now.
        const bool granted = link->access().granted;
        if (granted && !m_portalGranted) {
            if (m_forgetScreenProblem)
                m_forgetScreenProblem();
            else if (!m_screenStatus)
                m_service.screen().forgetCaptureProblem();
        }
        m_portalGranted = granted;
        refreshPermissions();
        refresh();
    });
    m_portalGranted = link->access().granted;
    refreshPermissions();
    refresh();
}
