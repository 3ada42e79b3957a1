#pragma once
// Remote settings changed while Vorla runs, by the Remote page or by an edit
// of the settings file by hand, reach the store's server and the remote
// services (start-up and the page's switch call Store::serveRemoteAsSet).

class Store;

namespace RemoteWiring {
// From now on a change of any remote setting reaches the server, screen
// sharing and the relay, once per turn of the event loop however many keys
// moved together.
void followSettings(Store& store);
}  // namespace RemoteWiring
