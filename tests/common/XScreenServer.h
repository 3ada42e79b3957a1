#pragma once
// A screen server's screen and input on a test's or benchmark's own X
// server, handed in as app/ hands them in for an X session.

#include "remote/ScreenBackend.h"
#include "remote/screen/ScreenServer.h"

#include <QString>

namespace remotetest {

inline void onXServer(ScreenServer::Options& o, const QString& display) {
    const ScreenBackend x11 = ScreenBackend::x11(display);
    o.makeScreen = x11.makeScreen;
    o.makeInput = x11.makeInput;
}

}  // namespace remotetest
