#!/usr/bin/env bash
# Screen sharing side by side with x11vnc, in the same interval, each on a
# 1920x1080 Xvfb of its own showing the same kind of picture.
#
#  1. Load: on each display an xterm (most of the screen) scrolls
#     `ls -lR /usr` in a loop. Vorla's screen server
#     (build/bench/bench_screen_serve, with a phone of its own on the
#     loopback) serves the one, x11vnc serves the other to xtightvncviewer
#     (on a third Xvfb), and both are measured over the same SECONDS: the
#     machine's load, which moves both figures, moves them together. CPU is
#     utime+stime from /proc: Vorla's every thread but the phone's, x11vnc's
#     process. Frames per second: the phone's count; x11vnc's
#     FramebufferUpdate count from its statistics when the viewer leaves,
#     over the viewer's whole connection.
#     The ratio is per CPU-second (Vorla's CPU over x11vnc's in the same
#     interval); "per frame" divides each by its frame rate.
#  2. Latency (after the last run): on a still screen (no xterm), the root
#     window's colour is set FLIPS times (as xsetroot -solid does) and each
#     change is timed until the phone holds a frame that shows it.
#
#   bench/screen_compare.sh [-r RUNS] [SECONDS=20] [FLIPS=30]
#   XTERM_GEOMETRY=80x24+600+400 bench/screen_compare.sh   (a small terminal)
#
# With RUNS above 1 the end gives the median ratio beside every run's.
#
# Needs Xvfb, xterm, x11vnc and xtightvncviewer (Debian: xvfb xterm x11vnc
# xtightvncviewer) and an optimised build in $BUILD (default build/bench):
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLA_BUILD_TESTS=OFF
#   cmake --build build/bench --target bench_screen_serve
# Every connection stays on the loopback.
set -euo pipefail

RUNS=1
while getopts "r:h" opt; do
    case $opt in
        r) RUNS=$OPTARG ;;
        *) sed -n '2,/^set -e/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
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
stop_all() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    PIDS=()
}
trap 'stop_all; rm -rf "$TMP"' EXIT

# Starts an Xvfb on a free display; sets DPY to ":N".
start_xvfb() {
    local out=$TMP/xvfb.$RANDOM
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$out" >/dev/null 2>&1 &
    PIDS+=($!)
    for _ in $(seq 100); do [[ -s $out ]] && break; sleep 0.1; done
    [[ -s $out ]] || { echo "Xvfb did not start" >&2; exit 1; }
    DPY=":$(tr -d '[:space:]' <"$out")"
}

# utime + stime of a process, in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

HZ=$(getconf CLK_TCK)
GEOMETRY=${XTERM_GEOMETRY:-280x76+0+0}
printf 'screen_compare: 1920x1080 Xvfb each, xterm %s scrolling ls -lR /usr, %s s per run, load %s\n' \
    "$GEOMETRY" "$SECS" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-4s %9s %7s %9s %7s %9s %9s %6s\n' run "Vorla %" fps "x11vnc %" fps "ratio" "per frame" load
: >"$TMP/ratios"

one_run() {  # run number
    local dpy vdpy viewer_dpy
    # The x11vnc statistics a viewer's leaving prints would also show from
    # an earlier run's log.
    rm -f "$TMP/x11vnc.log"
    start_xvfb
    dpy=$DPY
    start_xvfb
    vdpy=$DPY
    start_xvfb
    viewer_dpy=$DPY
    for d in "$dpy" "$vdpy"; do
        xterm -display "$d" -geometry "$GEOMETRY" -e sh -c 'while :; do ls -lR /usr; done' >/dev/null 2>&1 &
        PIDS+=($!)
    done
    local port vnc viewer
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    x11vnc -display "$vdpy" -rfbport "$port" -localhost -forever -shared -nopw -o "$TMP/x11vnc.log" >/dev/null 2>&1 &
    vnc=$!
    PIDS+=($vnc)
    for _ in $(seq 100); do grep -q "PORT=$port" "$TMP/x11vnc.log" 2>/dev/null && break; sleep 0.1; done
    DISPLAY=$viewer_dpy xtightvncviewer "127.0.0.1::$port" >/dev/null 2>&1 &
    viewer=$!
    PIDS+=($viewer)
    for _ in $(seq 100); do grep -q "Protocol version sent" "$TMP/x11vnc.log" && break; sleep 0.1; done
    local connected
    connected=$(date +%s.%N)

    # Vorla's server warms up for 3 s, then says it measures.
    "$SERVE" "$dpy" load "$SECS" >"$TMP/vorla" 2>"$TMP/vorla.err" &
    local serve=$!
    for _ in $(seq 200); do grep -q measuring "$TMP/vorla" 2>/dev/null && break; sleep 0.05; done
    local t0 t1 start end
    t0=$(ticks "$vnc")
    start=$(date +%s.%N)
    if ! wait "$serve"; then
        cat "$TMP/vorla.err" >&2
        return 1
    fi
    t1=$(ticks "$vnc")
    end=$(date +%s.%N)
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    kill "$viewer"
    for _ in $(seq 50); do grep -q "FramebufferUpdate" "$TMP/x11vnc.log" && break; sleep 0.1; done
    local gone
    gone=$(date +%s.%N)

    local v_frames v_seconds v_ticks v_hz
    read -r v_frames v_seconds v_ticks v_hz < <(awk '{ v[$1] = $2 } END { print v["frames"], v["seconds"], v["ticks"], v["hz"] }' "$TMP/vorla")
    local v_cpu v_fps x_updates x_cpu x_fps
    v_cpu=$(awk -v t="$v_ticks" -v hz="$v_hz" -v s="$v_seconds" 'BEGIN { printf "%.1f", 100 * t / hz / s }')
    v_fps=$(awk -v f="$v_frames" -v s="$v_seconds" 'BEGIN { printf "%.1f", f / s }')
    # The first statistics block counts what x11vnc sent.
    x_updates=$(grep -m1 -oE 'FramebufferUpdate +: +[0-9]+' "$TMP/x11vnc.log" | grep -oE '[0-9]+$' || echo 0)
    x_cpu=$(awk -v a="$t0" -v b="$t1" -v hz="$HZ" -v s0="$start" -v s1="$end" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / (s1 - s0) }')
    x_fps=$(awk -v n="${x_updates:-0}" -v a="$connected" -v b="$gone" 'BEGIN { printf "%.1f", n / (b - a) }')
    if awk -v f="$x_fps" 'BEGIN { exit !(f < 5) }'; then
        cp "$TMP/x11vnc.log" "/tmp/screen_compare.x11vnc.$1.log"
        echo "note: x11vnc sent few updates in run $1; its log is in /tmp/screen_compare.x11vnc.$1.log" >&2
    fi
    local ratio per_frame
    ratio=$(awk -v v="$v_cpu" -v x="$x_cpu" 'BEGIN { if (x > 0) printf "%.2f", v / x; else print "-" }')
    per_frame=$(awk -v v="$v_cpu" -v x="$x_cpu" -v vf="$v_fps" -v xf="$x_fps" \
        'BEGIN { if (x > 0 && vf > 0 && xf > 0) printf "%.2f", (v / vf) / (x / xf); else print "-" }')
    printf '  %-4s %9s %7s %9s %7s %8sx %8sx %6s\n' "$1" "$v_cpu" "$v_fps" "$x_cpu" "$x_fps" "$ratio" "$per_frame" "$load"
    echo "$ratio $per_frame" >>"$TMP/ratios"
    stop_all
}

for run in $(seq "$RUNS"); do one_run "$run"; done

if [[ $RUNS -gt 1 ]]; then
    awk -f "$ROOT/bench/median.awk" -f <(cat <<'AWK'
        { if ($1 != "-") cpu = cpu " " $1; if ($2 != "-") frame = frame " " $2 }
        END {
            printf "  median of %d runs: %sx x11vnc per CPU-second [%s ], %sx per frame [%s ] (target at most 1.0 at 15 fps)\n",
                NR, median(cpu), cpu, median(frame), frame
        }
AWK
) "$TMP/ratios"
fi

# Latency on a still screen.
start_xvfb
dpy=$DPY
sleep 1
"$SERVE" "$dpy" flips "$FLIPS" >"$TMP/flips" 2>"$TMP/flips.err" || cat "$TMP/flips.err" >&2
MEDIAN=$(awk '$1 == "median" { print $2 }' "$TMP/flips")
P90=$(awk '$1 == "p90" { print $2 }' "$TMP/flips")
printf '  change -> frame at the phone: median %s ms, p90 %s ms over %s flips (targets 30 / 50 ms)\n' \
    "$MEDIAN" "$P90" "$FLIPS"
