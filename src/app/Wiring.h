#pragma once
// Where the subsystems meet: the lower folders offer signals and registration
// points, and this is the one place that connects them to the higher ones.

class RemoteService;

namespace Wiring {
// Lets the phone's actions reach keep awake and developer mode, joins remote
// access to its peers (RemoteWiring), and gives the main window the Power,
// Developer and Remote pages with their subtitles and the Update capsule.
// Called once, first thing at start-up, with the service app/ built.
void connectSubsystems(RemoteService& remote);
}  // namespace Wiring
