#pragma once
// The store's server and the remote services as the settings say, whoever
// changed the settings: the Remote page, start-up, or an edit of the settings
// file by hand while Vorla runs.

class Store;

namespace RemoteWiring {
// Listens on "remotePort" exactly while "remoteOn" is set (starting, moving to
// a changed port, or stopping), records the outcome as the store's running
// flag and "remote" needs, then applies the remote settings. A server that
// already agrees is left listening.
void serveAsSet(Store& store);
// From now on a change of any remote setting reaches the server, screen
// sharing and the relay, once per turn of the event loop however many keys
// moved together.
void followSettings(Store& store);
}  // namespace RemoteWiring
