#!/usr/bin/env bash
# Screen sharing's CPU on the two paths, side by side on this machine: X11
# (bench_screen_bench: Xvfb, XShm grabs) and a Wayland desktop's portal
# (bench_portal_screen_bench: a PipeWire stream through the fake portal),
# both 1920x1080 changing content at 15 fps through the same scaler, JPEG
# encoder, sealing and loopback phone. The two run in turn, ROUNDS times
# each, and the medians are compared, so that other work on a shared machine
# weighs on both alike.
#
#   bench/portal_compare.sh [build folder] [seconds=20]   (default build/release, else build/dev)
#   ROUNDS=3
#
# Target: the portal path within 1.2x the X11 path's CPU.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
[ -x "$BUILD/bench_portal_screen_bench" ] || BUILD=build/dev
RUN_SECONDS=${2:-20}
ROUNDS=${ROUNDS:-3}

cpu() { sed -n 's/^  Vorla CPU *\([0-9.]*\) %.*/\1/p'; }
x11=()
portal=()
for i in $(seq "$ROUNDS"); do
  out=$("$BUILD/bench_screen_bench" "$RUN_SECONDS" 2>/dev/null)
  [ "$i" = 1 ] && echo "$out"
  x11+=("$(cpu <<<"$out")")
  out=$("$BUILD/bench_portal_screen_bench" "$RUN_SECONDS" 2>/dev/null)
  [ "$i" = 1 ] && echo "$out"
  portal+=("$(cpu <<<"$out")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
a=$(median "${x11[@]}")
b=$(median "${portal[@]}")
echo "X11 runs:    ${x11[*]} (% of one core)"
echo "portal runs: ${portal[*]}"
awk -v a="$a" -v b="$b" 'BEGIN {
  if (a <= 0) { print "no X11 figure"; exit 1 }
  r = b / a
  printf "portal / X11 CPU, medians: %.1f %% / %.1f %% = %.2fx (target at most 1.20x): %s\n", b, a, r, (r <= 1.2 ? "met" : "NOT met")
}'
