#pragma once
// fontconfig's set-up (its configuration and the caches of every installed
// font) is the longest single step before the first tray image can be drawn:
// tens of milliseconds on a system with a few thousand fonts. It needs
// nothing of Qt, so it runs on a background thread while the application
// object connects to the display; Qt's font database then finds it done
// rather than doing it a second time.
// Main thread only: start() once, then finish() before the first font is looked up.

namespace FontConfigWarmUp {

// Begins fontconfig's set-up on the background pool (platform/Async.h).
void start();
// Waits for what start() began, if anything, to end.
void finish();

}  // namespace FontConfigWarmUp
