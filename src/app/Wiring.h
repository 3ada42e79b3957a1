#pragma once
// Where the subsystems meet: the lower folders offer signals and registration
// points, and this is the one place that connects them to the higher ones.

class Store;

namespace Wiring {
// Installs the remote HTTP server into the store and has it follow the remote
// settings (the settings file edited by hand included), lets push alerts look at
// every pass, holds a developer-mode watch while remote control is allowed, and
// gives the main window the Power subtitle and the Update capsule.
// Called once, first thing at start-up.
void connectSubsystems(Store& store);
}  // namespace Wiring
