#include "platform/StartupTrace.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace StartupTrace {

namespace {
// The run's start in nanoseconds on CLOCK_MONOTONIC; -1 without a trace.
long long origin() {
    static const long long t0 = [] {
        const char* v = std::getenv("VORLA_STARTUP_TRACE");
        long long t = -1;
        if (!v || !*v) return t;
        const char* end = v + std::strlen(v);
        auto [p, ec] = std::from_chars(v, end, t);
        return ec == std::errc() && p == end && t > 0 ? t : -1;
    }();
    return t0;
}
}  // namespace

bool enabled() { return origin() > 0; }

void mark(const char* what) {
    const long long t0 = origin();
    if (t0 <= 0) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long now = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    std::fprintf(stderr, "startup %.1f %s\n", double(now - t0) / 1e6, what);
}

}  // namespace StartupTrace
