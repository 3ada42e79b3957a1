#pragma once
// How screen sharing sees this session's screen and drives its input: the X
// server's classes, or the desktop's portal under Wayland. Chosen once by
// whoever builds the remote service (app/ by the session's kind, tests as
// they need) and handed in; nothing in remote/ decides it on its own.
//
// The factories are called on the screen server's threads (the screen on its
// capture thread, the input on the thread that builds the server); what they
// capture must outlive the service.

#include "platform/DisplayBackend.h"
#include "platform/InputSink.h"
#include "platform/ScreenSource.h"

#include <QString>
#include <functional>
#include <memory>

class PortalLink;

struct ScreenBackend {
    DisplayBackend kind = DisplayBackend::x11;
    std::function<std::unique_ptr<ScreenSource>()> makeScreen;
    std::function<std::unique_ptr<InputSink>()> makeInput;
    // Whether the desktop takes the viewer's input now (any thread); none:
    // always. A portal without remote desktop shares the screen view-only.
    std::function<bool()> takesInput;
    // The portal that grants capture and input (the Remote page asks it);
    // null under X11, where nothing is granted and the page probes the server.
    PortalLink* portal = nullptr;
    // Forgets every grant the desktop gave (tokens, "remoteScreenGranted"), so
    // the next viewer is asked at the machine; empty where nothing is granted.
    std::function<void()> revokeGrants;

    // The X server of `display` (empty: $DISPLAY), read through XShm and
    // driven through XTest.
    static ScreenBackend x11(const QString& display = QString());
    // The desktop's portal session behind `link`.
    static ScreenBackend throughPortal(PortalLink& link);
};
