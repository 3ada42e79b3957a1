#!/usr/bin/env bash
# Screen sharing side by side with x11vnc, on one Xvfb at 1920x1080.
#
#  1. Load: an xterm (most of the screen) scrolls `ls -lR /usr` in a loop.
#     Vorla's screen server (build/bench/bench_screen_serve, with a phone of
#     its own on the loopback) serves it for SECONDS, then x11vnc serves it
#     to xtightvncviewer (on a second Xvfb) for SECONDS. CPU is utime+stime
#     from /proc: Vorla's every thread but the phone's, x11vnc's process.
#     Frames per second: the phone's count; x11vnc's FramebufferUpdate count
#     from its statistics when the viewer leaves, over the viewer's whole
#     connection.
#  2. Latency: on a still screen (no xterm), the root window's colour is set
#     30 times (as xsetroot -solid does) and each change is timed until the
#     phone holds a frame that shows it.
#
#   bench/screen_compare.sh [SECONDS=20] [FLIPS=30]
#   XTERM_GEOMETRY=80x24+600+400 bench/screen_compare.sh   (a small terminal)
#
# Needs Xvfb, xterm, x11vnc and xtightvncviewer (Debian: xvfb xterm x11vnc
# xtightvncviewer) and an optimised build in $BUILD (default build/bench):
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLA_BUILD_TESTS=OFF
#   cmake --build build/bench --target bench_screen_serve
# Every connection stays on the loopback.
set -euo pipefail

SECS=${1:-20}
FLIPS=${2:-30}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench}
SERVE=$BUILD/bench_screen_serve

for tool in Xvfb xterm x11vnc xtightvncviewer; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install xvfb xterm x11vnc xtightvncviewer)" >&2; exit 2; }
done
[[ -x $SERVE ]] || { echo "missing: $SERVE (build it first, see the top of this script)" >&2; exit 2; }

TMP=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

# Starts an Xvfb on a free display; prints ":N".
start_xvfb() {
    local out=$TMP/xvfb.$RANDOM
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$out" >/dev/null 2>&1 &
    PIDS+=($!)
    for _ in $(seq 100); do [[ -s $out ]] && break; sleep 0.1; done
    [[ -s $out ]] || { echo "Xvfb did not start" >&2; exit 1; }
    echo ":$(tr -d '[:space:]' <"$out")"
}

# utime + stime of a process, in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

HZ=$(getconf CLK_TCK)
DPY=$(start_xvfb)
VIEWER_DPY=$(start_xvfb)

GEOMETRY=${XTERM_GEOMETRY:-280x76+0+0}
xterm -display "$DPY" -geometry "$GEOMETRY" -e sh -c 'while :; do ls -lR /usr; done' >/dev/null 2>&1 &
XTERM=$!
PIDS+=($XTERM)
sleep 2

# Vorla.
"$SERVE" "$DPY" load "$SECS" >"$TMP/vorla" 2>"$TMP/vorla.err" || { cat "$TMP/vorla.err" >&2; exit 1; }
read -r V_FRAMES V_SECONDS V_TICKS V_HZ < <(awk '{ v[$1] = $2 } END { print v["frames"], v["seconds"], v["ticks"], v["hz"] }' "$TMP/vorla")
V_CPU=$(awk -v t="$V_TICKS" -v hz="$V_HZ" -v s="$V_SECONDS" 'BEGIN { printf "%.1f", 100 * t / hz / s }')
V_FPS=$(awk -v f="$V_FRAMES" -v s="$V_SECONDS" 'BEGIN { printf "%.1f", f / s }')

# x11vnc.
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
x11vnc -display "$DPY" -rfbport "$PORT" -localhost -forever -shared -nopw -o "$TMP/x11vnc.log" >/dev/null 2>&1 &
VNC=$!
PIDS+=($VNC)
for _ in $(seq 100); do grep -q "PORT=$PORT" "$TMP/x11vnc.log" 2>/dev/null && break; sleep 0.1; done
DISPLAY=$VIEWER_DPY xtightvncviewer "127.0.0.1::$PORT" >/dev/null 2>&1 &
VIEWER=$!
PIDS+=($VIEWER)
for _ in $(seq 100); do grep -q "Protocol version sent" "$TMP/x11vnc.log" && break; sleep 0.1; done
CONNECTED=$(date +%s.%N)
sleep 3  # warm up, as for Vorla
T0=$(ticks "$VNC")
START=$(date +%s.%N)
sleep "$SECS"
T1=$(ticks "$VNC")
END=$(date +%s.%N)
kill "$VIEWER"
for _ in $(seq 50); do grep -q "FramebufferUpdate" "$TMP/x11vnc.log" && break; sleep 0.1; done
GONE=$(date +%s.%N)
# The first statistics block counts what x11vnc sent.
X_UPDATES=$(grep -m1 -oE 'FramebufferUpdate +: +[0-9]+' "$TMP/x11vnc.log" | grep -oE '[0-9]+$' || echo 0)
X_CPU=$(awk -v a="$T0" -v b="$T1" -v hz="$HZ" -v s0="$START" -v s1="$END" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / (s1 - s0) }')
X_FPS=$(awk -v n="${X_UPDATES:-0}" -v a="$CONNECTED" -v b="$GONE" 'BEGIN { printf "%.1f", n / (b - a) }')
kill "$VNC" "$XTERM" 2>/dev/null || true
if awk -v f="$X_FPS" 'BEGIN { exit !(f < 5) }'; then
    cp "$TMP/x11vnc.log" /tmp/screen_compare.x11vnc.log
    echo "note: x11vnc sent few updates in this run; its log is in /tmp/screen_compare.x11vnc.log" >&2
fi

# Latency on the still screen.
sleep 1
"$SERVE" "$DPY" flips "$FLIPS" >"$TMP/flips" 2>"$TMP/flips.err" || cat "$TMP/flips.err" >&2
MEDIAN=$(awk '$1 == "median" { print $2 }' "$TMP/flips")
P90=$(awk '$1 == "p90" { print $2 }' "$TMP/flips")

RATIO=$(awk -v v="$V_CPU" -v x="$X_CPU" 'BEGIN { r = x > 0 ? v / x : 0; printf "%.2f", r }')
printf 'screen_compare: 1920x1080 Xvfb, xterm %s scrolling ls -lR /usr, %s s each\n' "$GEOMETRY" "$SECS"
printf '  Vorla   CPU %5s %% of a core at %s fps\n' "$V_CPU" "$V_FPS"
printf '  x11vnc  CPU %5s %% of a core at %s fps (to xtightvncviewer)\n' "$X_CPU" "$X_FPS"
printf '  ratio   %s x x11vnc (target at most 1.0 at 15 fps)\n' "$RATIO"
printf '  change -> frame at the phone: median %s ms, p90 %s ms over %s flips (targets 30 / 50 ms)\n' \
    "$MEDIAN" "$P90" "$FLIPS"
