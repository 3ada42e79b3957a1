#pragma once
// A loopback screen server whose screen and input come from a portal link,
// as the remote service builds it on Wayland, with the test's pairing code,
// quick beats and no badge.

#include "TestUtil.h"

#include "platform/wayland/PortalLink.h"
#include "remote/screen/ScreenServer.h"

#include <memory>

namespace remotetest {

// Started and listening, or null when it did not listen within 15 s.
// `silenceMs`: how long a quiet phone is kept.
// `badge`: the viewer badge shows as in the application.
inline std::unique_ptr<ScreenServer> portalScreenServer(PortalLink& link, const QString& code, int silenceMs,
                                                        bool badge = false) {
    ScreenServer::Options o;
    o.timings.beatMs = 150;
    o.timings.silenceMs = silenceMs;
    PortalLink* l = &link;
    o.makeScreen = [l] { return l->screenSource(); };
    o.makeInput = [l] { return l->inputSink(); };
    o.locked = [] { return false; };
    o.badge = badge;
    o.loopbackOnly = true;
    auto server = std::make_unique<ScreenServer>(o);
    server->apply(true, code, 0);
    if (!waitUntil([&] { return server->running(); }, 15000)) return nullptr;
    return server;
}

}  // namespace remotetest
