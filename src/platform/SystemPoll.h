#pragma once
// The one switch that keeps a process off the machine's own services:
// VORLA_NO_SYSTEM_POLL set to any non-empty value. Tests, benchmarks and the
// console diagnostics set it so that what they run never depends on, or acts
// on, the machine they run on. While it is on:
//   - Desktop asks neither the colour-scheme portal nor the session bus
//     (GNOME Shell, the D-Bus tray) unless a test has pointed it at a bus;
//   - Perf does not poll the power profile and the thermal zones;
//   - the process's power manager (app/Services) takes no logind or screen-saver locks, does not
//     read the power tool at start and leaves lid-closed mode alone.
// A test that wants one of these injects its own bus, tool or options instead.

// Read once, at first use.
bool systemPollOff();
