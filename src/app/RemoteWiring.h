#pragma once
// How remote access joins the rest of Vorla: the screen backend chosen for
// this session, the Remote page with its header subtitle, and the service's
// links to developer mode and keep awake. Main thread, at start-up.

#include "platform/DisplayBackend.h"
#include "remote/ScreenBackend.h"
#include "ui/PageHost.h"

class Defaults;
class QObject;
class RemoteService;

namespace RemoteWiring {
// An X session is read and driven through its X server; a Wayland session
// only through the desktop's portal, on a link made here as a child of
// `owner` that keeps its grants in `settings` (both must outlive the
// remote service that is handed the backend).
ScreenBackend screenBackendFor(DisplayBackend kind, Defaults& settings, QObject* owner);
// The Remote page over `remote`, and its subtitle ("Serving on your network"
// while the server listens). A service that is gone leaves the header alone.
PageHost::HostedPage remotePage(RemoteService& remote);
// Holds one developer-mode watch while remote control is allowed, and tells
// the paired phone when a keep-awake session ends.
void connectPeers(RemoteService& remote);
}  // namespace RemoteWiring
