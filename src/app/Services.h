#pragma once
// The process's long-lived models, built here and nowhere else: the metrics
// store, developer mode and power management, each on the process's settings
// and given what it reads from the others. The lower folders take these as
// references from whoever builds them; tests and benchmarks build their own.
// Main thread only; each is made at first use and lives until the process ends.

class DevManager;
class PowerManager;
class Store;

namespace Services {
Store& store();
// Reads the store's per-process GPU shares and closes windows through the
// window system.
DevManager& devManager();
// Reads the battery from the store. Under VORLA_NO_SYSTEM_POLL (tests of
// other parts, benchmarks, the console diagnostics) it takes no locks on the
// machine's buses, does not read the power tool at start and leaves lid-closed
// mode alone.
PowerManager& powerManager();
}  // namespace Services
