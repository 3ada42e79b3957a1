#include "remote/ScreenBackend.h"

#include "platform/wayland/PortalLink.h"
#include "platform/x11/ScreenInput.h"
#include "platform/x11/X11ScreenSource.h"

ScreenBackend ScreenBackend::x11(const QString& display) {
    ScreenBackend b;
    b.kind = DisplayBackend::x11;
    b.makeScreen = [display]() -> std::unique_ptr<ScreenSource> { return std::make_unique<X11ScreenSource>(display); };
    b.makeInput = [display]() -> std::unique_ptr<InputSink> { return std::make_unique<ScreenInput>(display); };
    return b;
}

ScreenBackend ScreenBackend::throughPortal(PortalLink& link) {
    ScreenBackend b;
    b.kind = DisplayBackend::portal;
    PortalLink* l = &link;
    b.makeScreen = [l] { return l->screenSource(); };
    b.makeInput = [l] { return l->inputSink(); };
    b.takesInput = [l] { return l->state().inputAvailable; };
    b.portal = l;
    b.revokeGrants = [l] { l->revoke(); };
    return b;
}
