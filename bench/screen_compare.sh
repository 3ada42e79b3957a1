#!/usr/bin/env bash
# Screen sharing's CPU on the two paths, side by side on this machine: X11
# (bench_screen_bench: Xvfb, XShm grabs) and a Wayland desktop's portal
# (bench_portal_screen_bench: a PipeWire stream through the fake portal),
# both 1920x1080 changing content through the same scaler, JPEG encoder,
# sealing and loopback phone. Prints both and the ratio.
#
#   bench/screen_compare.sh [build folder] [seconds=30]   (default build/release, else build/dev)
#
# Target: the portal path within 1.2x the X11 path's CPU.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
[ -x "$BUILD/bench_portal_screen_bench" ] || BUILD=build/dev
SECONDS_RUN=${2:-30}

x11=$("$BUILD/bench_screen_bench" "$SECONDS_RUN" 2>/dev/null)
portal=$("$BUILD/bench_portal_screen_bench" "$SECONDS_RUN" 2>/dev/null)
echo "$x11"
echo "$portal"
cpu() { sed -n 's/^  Vorla CPU *\([0-9.]*\) %.*/\1/p' <<<"$1"; }
a=$(cpu "$x11")
b=$(cpu "$portal")
awk -v a="$a" -v b="$b" 'BEGIN {
  if (a <= 0) { print "no X11 figure"; exit 1 }
  r = b / a
  printf "portal / X11 CPU: %.1f %% / %.1f %% = %.2fx (target at most 1.20x): %s\n", b, a, r, (r <= 1.2 ? "met" : "NOT met")
}'
