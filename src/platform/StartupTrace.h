#pragma once
// Milestones of start-up on stderr, for bench/startup.sh. The bench sets
// VORLA_STARTUP_TRACE to the CLOCK_MONOTONIC time in nanoseconds at which it
// ran the program; each mark then prints "startup <ms since then> <what>".
// Without the variable a mark costs one test of a flag read once.
// Any thread.

namespace StartupTrace {

// Whether the variable holds a time to count from.
bool enabled();
// Prints the milestone `what` (a literal) with the time since the run began.
void mark(const char* what);

}  // namespace StartupTrace
