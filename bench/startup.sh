#!/usr/bin/env bash
# Vorla's start-up, from the exec to its first tray icon docked and its window
# mapped, with the milestones between (VORLA_STARTUP_TRACE, see
# src/platform/StartupTrace.h), and how long `vorla --version` takes beside
# `btop --version`.
#
#   bench/startup.sh [-r RUNS] [-b BUILD] [-- VORLA ARGS...]
#
# Each of RUNS launches (default 7) starts Vorla (BUILD/vorla, default
# build/release) with a fresh HOME and XDG folders and every outside address
# pointed at 127.0.0.1, on a virtual display of this script's own with openbox
# and trayer (an XEmbed tray) and a private session bus, and ends it once both
# have shown. The ARGS after "--" go to every launch (e.g. "-mod.cpu true").
# Prints every run and the medians of each milestone.
#
# Needs: Xvfb openbox trayer dbus-daemon xdotool (and btop for its --version beside)
#   apt-get install xvfb openbox trayer dbus xdotool btop
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=7
BUILD=build/release
while getopts "r:b:h" opt; do
  case $opt in
    r) RUNS=$OPTARG ;;
    b) BUILD=$OPTARG ;;
    *) sed -n '2,/^set -e/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift
ARGS=("$@")

missing=()
for tool in Xvfb openbox trayer dbus-daemon xdotool; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]} (apt-get install xvfb openbox trayer dbus xdotool)" >&2
  exit 1
fi
VORLA=$(realpath "$BUILD/vorla")
PROBE=$(realpath "$BUILD/bench_startup")
[ -x "$VORLA" ] && [ -x "$PROBE" ] || { echo "build $BUILD first (targets vorla and bench_startup)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/vorla-startup.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

: >"$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$tmp/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
disp=:$(head -n1 "$tmp/display")

# A bus of its own configuration: Debian's session.conf would start desktop services on demand.
cat >"$tmp/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:path=$tmp/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
: >"$tmp/bus"
dbus-daemon --config-file="$tmp/bus.conf" --nofork --nopidfile --print-address=3 3>"$tmp/bus" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/bus" ] && break; sleep 0.05; done
bus=$(head -n1 "$tmp/bus")

DISPLAY=$disp openbox >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$disp trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
# trayer takes the tray selection as its window comes up.
for _ in $(seq 200); do
  DISPLAY=$disp xdotool search --class trayer >/dev/null 2>&1 && break
  sleep 0.05
done

echo "# $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $VORLA ${ARGS[*]}; times in ms from the exec"
: >"$tmp/all"
for run in $(seq "$RUNS"); do
  home=$tmp/home-$run
  mkdir -p "$home"/{config,data,cache,runtime,tmp}
  chmod 700 "$home/runtime"
  if ! env -i PATH="$PATH" LANG=C.UTF-8 HOME="$home" DISPLAY="$disp" QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" DBUS_SESSION_BUS_ADDRESS="$bus" \
    VORLA_PROBE_ADDRESS=127.0.0.1 VORLA_RELAY_BASE=ws://127.0.0.1:9/vorla/relay \
    VORLA_PUSH_BASE=http://127.0.0.1:9 VORLA_RELEASES_API=http://127.0.0.1:9 VORLA_RELEASE_HOSTS=127.0.0.1 \
    "$PROBE" launch "$VORLA" "${ARGS[@]}" >"$tmp/run"; then
    echo "run $run failed:" >&2
    cat "$tmp/run" >&2
    exit 1
  fi
  # "startup 12.3 what it is" / "docked 95.1": one line "run what ms" each.
  awk -v r="$run" '$1 == "startup" { w = $3; for (i = 4; i <= NF; i++) w = w "_" $i; print r, w, $2 }
                   $1 == "docked" || $1 == "mapped" { print r, "*" $1, $2 }' "$tmp/run" >>"$tmp/all"
done

echo "# milestone: median [every run]"
awk -f bench/median.awk -f <(cat <<'AWK'
  {
    if (!($2 in seen)) { seen[$2] = 1; order[++k] = $2 }
    v[$2] = v[$2] " " $3
  }
  END { for (i = 1; i <= k; i++) printf "%-28s %8s  [%s ]\n", order[i], median(v[order[i]]), v[order[i]] }
AWK
) "$tmp/all"

echo "# --version: every run, median"
printf 'vorla --version: '; "$PROBE" run 21 "$VORLA" --version | tr '\n' ' '; echo
if command -v btop >/dev/null; then printf 'btop --version:  '; "$PROBE" run 21 btop --version | tr '\n' ' '; echo; fi
