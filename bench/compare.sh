#!/usr/bin/env bash
# Vorla's CPU and memory beside other system monitors, measured in the same
# interval on the same machine: this machine's absolute figures move with its
# load, the ratios much less.
#
#   bench/compare.sh [-s SECONDS] [-t SECONDS] [-r RUNS] [-b BUILD] [-l STATES] [-p N] [-n CHURNS] [-c] [MODE...]
#
# MODE is "tray" (the overview, CPU, RAM and Network tray items; the window
# opened at launch and closed after 4 s), "tray-default" (the same with the
# items a new user has: the overview alone), a page title ("Dashboard", "CPU",
# "RAM", ... : the main window open on that page), or "pages" (every page).
# "screen" is the screen-sharing pair beside x11vnc (bench/screen_compare.sh,
# which needs BUILD/bench_screen_serve, xterm, x11vnc and xtightvncviewer),
# RUNS runs of SECONDS in each state, its own medians at the end of each.
# "startup" is the start-up pair (bench/startup.sh, which needs
# BUILD/bench_startup): RUNS launches in each state, Vorla's milestones from
# the exec to its first tray icon docked and its window mapped, and
# `vorla --version` beside `btop --version`, each as its median and every run.
# Default: tray and every page. Each mode starts its own virtual displays and
# session bus and measures, over the same SECONDS (default 60; -t for the tray,
# default 180, since the tray's figure is a few clock ticks a minute; the same
# for tray-default):
#   - Vorla (BUILD/vorla, default build/release) on its own Xvfb with openbox
#     and trayer, with its own HOME and XDG folders and every outside address
#     pointed at 127.0.0.1;
#   - btop's default view in a tmux session (160x48);
#   - gnome-system-monitor on its Resources tab, on its own Xvfb.
# CPU is utime+stime from /proc/PID/stat over the interval, in percent of one
# core; "X" is the X server of that display (what drawing there costs it).
# Memory is Vorla's VmRSS and RssAnon at the end of the interval, and
# "threads" the number of its threads then.
# -l names the machine states to measure in, comma-separated: "idle" (as the
# machine is) and "stress" (stress-ng --cpu 4 running beside); default idle.
# -p N adds N sleeping processes for the whole measurement (what every
# monitor's per-process work then costs).
# -n names the connection churns to measure beside, comma-separated (bench/churn.py:
# 100 connections a second, each open 5 ms, as a test suite against a local
# server): "none" (default), "loopback" (over 127.0.0.1), "netns" (in a network
# namespace of this script's own, between the two ends of a veth pair with
# addresses of that namespace alone, so not loopback; Vorla, btop and
# gnome-system-monitor then run inside it; needs root and iproute2). The state
# column then reads STATE+CHURN.
# -r RUNS repeats every state and mode; the end gives each one's median
# ratios beside every run's.
# -c also prints Vorla's paint census (VORLA_PAINT_CENSUS) of the interval's last 10 s.
#
# Needs: Xvfb openbox trayer tmux btop gnome-system-monitor dbus-daemon xdotool (and stress-ng for -l stress)
#   apt-get install xvfb openbox trayer tmux btop gnome-system-monitor dbus xdotool stress-ng
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_MODE=60
TRAY_SECONDS=180
RUNS=1
BUILD=build/release
CENSUS=0
STATES=idle
EXTRA=0
CHURNS=none
while getopts "s:t:r:b:l:p:n:ch" opt; do
  case $opt in
    s) SECONDS_PER_MODE=$OPTARG ;;
    t) TRAY_SECONDS=$OPTARG ;;
    r) RUNS=$OPTARG ;;
    b) BUILD=$OPTARG ;;
    c) CENSUS=1 ;;
    l) STATES=$OPTARG ;;
    p) EXTRA=$OPTARG ;;
    n) CHURNS=$OPTARG ;;
    *) sed -n '2,/^set -e/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

PAGES=(Dashboard CPU GPU RAM Disk Sensors Network Battery Power Developer Bluetooth Remote Settings)
MODES=()
SCREEN=0
STARTUP=0
for m in "${@:-tray pages}"; do
  for w in $m; do
    case $w in
      pages) MODES+=("${PAGES[@]}") ;;
      screen) SCREEN=1 ;;
      startup) STARTUP=1 ;;
      *) MODES+=("$w") ;;
    esac
  done
done

missing=()
for tool in Xvfb openbox trayer tmux btop gnome-system-monitor dbus-daemon xdotool; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
case ",$STATES," in *,stress,*) command -v stress-ng >/dev/null || missing+=(stress-ng) ;; esac
case ",$CHURNS," in *,netns,*) command -v ip >/dev/null || missing+=(ip) ;; esac
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]}" >&2
  echo "install: apt-get install xvfb openbox trayer tmux btop gnome-system-monitor dbus xdotool stress-ng" >&2
  exit 1
fi
VORLA=$BUILD/vorla
[ -x "$VORLA" ] || { echo "no $VORLA: cmake --preset release && cmake --build build/release --target vorla" >&2; exit 1; }
VORLA=$(realpath "$VORLA")
TICKS=$(getconf CLK_TCK)

tmp=$(mktemp -d /tmp/vorla-compare.XXXXXX)
pids=()
lasting=()   # the extra processes and the load, which outlive one mode
tmux_socket=vorla-compare-$$
churn_pid=
netns=
NSEXEC=()    # the command prefix that runs the monitors in the churn's namespace
stop_churn() {
  if [ -n "$churn_pid" ]; then
    kill "$churn_pid" 2>/dev/null || true
    wait "$churn_pid" 2>/dev/null || true
  fi
  churn_pid=
  [ -n "$netns" ] && ip netns del "$netns" 2>/dev/null || true
  netns=
  NSEXEC=()
}
start_churn() {  # churn
  case $1 in
    none) ;;
    loopback)
      /usr/bin/python3 bench/churn.py &
      churn_pid=$!
      ;;
    netns)
      netns=vorla-compare-$$
      ip netns add "$netns"
      NSEXEC=(ip netns exec "$netns")
      "${NSEXEC[@]}" ip link set lo up
      "${NSEXEC[@]}" ip link add vcmp0 type veth peer name vcmp1
      "${NSEXEC[@]}" ip addr add 10.231.0.1/24 dev vcmp0
      "${NSEXEC[@]}" ip addr add 10.231.0.2/24 dev vcmp1
      "${NSEXEC[@]}" ip link set vcmp0 up
      "${NSEXEC[@]}" ip link set vcmp1 up
      "${NSEXEC[@]}" /usr/bin/python3 bench/churn.py --server 10.231.0.2 --client 10.231.0.1 &
      churn_pid=$!
      ;;
    *) echo "unknown churn $1 (none, loopback, netns)" >&2; exit 2 ;;
  esac
}
stop_lasting() {
  for p in "${lasting[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${lasting[@]}"; do wait "$p" 2>/dev/null || true; done
  lasting=()
}
cleanup() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'cleanup; stop_churn; stop_lasting; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

# An Xvfb on a free display: its number in $tmp/NAME.display, its pid in $tmp/NAME.xpid.
start_xvfb() {  # name
  local out=$tmp/$1.display
  : >"$out"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$out" >/dev/null 2>&1 &
  pids+=($!)
  echo $! >"$tmp/$1.xpid"
  for _ in $(seq 200); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  [ -s "$out" ] || { echo "Xvfb did not start" >&2; return 1; }
}

# A private session bus: its address in $tmp/NAME.bus. Its configuration is
# its own: Debian's session.conf would start the machine's desktop services
# (a real portal) on demand and measure them too.
start_bus() {  # name
  : >"$tmp/$1.bus"
  cat >"$tmp/$1.bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:path=$tmp/$1.bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$tmp/$1.bus.conf" --nofork --nopidfile --print-address=3 3>"$tmp/$1.bus" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$tmp/$1.bus" ] && break
    sleep 0.05
  done
}

# utime+stime (and the reaped children's) of a process, in clock ticks.
ticks() { awk '{ print $14 + $15, $16 + $17 }' "/proc/$1/stat" 2>/dev/null || echo "- -"; }

status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

pct() {  # before after seconds
  awk -v a="$1" -v b="$2" -v s="$3" -v t="$TICKS" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.3f", (b - a) / t / s * 100 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2fx", a / b }'; }

run_mode() {  # mode
  local mode=$1 home=$tmp/home-$1
  local seconds=$SECONDS_PER_MODE
  case $mode in tray*) seconds=$TRAY_SECONDS ;; esac
  rm -rf "$home"
  mkdir -p "$home"/{config,data,cache,runtime,tmp,btop,gsm}
  chmod 700 "$home/runtime"

  local vdisp gdisp vbus gbus
  start_xvfb vorla
  start_xvfb gsm
  start_bus vorla
  start_bus gsm
  vdisp=$(head -n1 "$tmp/vorla.display")
  gdisp=$(head -n1 "$tmp/gsm.display")
  vbus=$(head -n1 "$tmp/vorla.bus")
  gbus=$(head -n1 "$tmp/gsm.bus")

  DISPLAY=:$vdisp openbox >/dev/null 2>&1 &
  pids+=($!)
  DISPLAY=:$vdisp trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    DISPLAY=:$vdisp xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.05
  done

  local args=()
  if [ "$mode" = tray ]; then
    args=(-mod.cpu true -mod.ram true -mod.network true -debugCloseWindow true)
  elif [ "$mode" = tray-default ]; then
    args=(-debugCloseWindow true)
  else
    args=(-startPage "$mode")
  fi
  local census_env=()
  [ "$CENSUS" = 1 ] && census_env=(VORLA_PAINT_CENSUS=10)
  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$home" DISPLAY=:$vdisp QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" DBUS_SESSION_BUS_ADDRESS="$vbus" \
    VORLA_PROBE_ADDRESS=127.0.0.1 VORLA_RELAY_BASE=ws://127.0.0.1:9/vorla/relay \
    VORLA_PUSH_BASE=http://127.0.0.1:9 VORLA_RELEASES_API=http://127.0.0.1:9 VORLA_RELEASE_HOSTS=127.0.0.1 \
    "${census_env[@]}" "${NSEXEC[@]}" "$VORLA" "${args[@]}" >"$tmp/vorla.out" 2>"$tmp/vorla.err" &
  local vpid=$!
  pids+=($vpid)

  tmux -L "$tmux_socket" -f /dev/null new-session -d -x 160 -y 48 \
    "exec ${NSEXEC[*]} env HOME=$home/btop XDG_CONFIG_HOME=$home/btop btop"
  local bpid
  bpid=$(tmux -L "$tmux_socket" list-panes -F '#{pane_pid}' | head -n1)

  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$home/gsm" DISPLAY=:$gdisp DBUS_SESSION_BUS_ADDRESS="$gbus" \
    XDG_RUNTIME_DIR="$home/runtime" GSETTINGS_BACKEND=memory GIO_USE_VFS=local NO_AT_BRIDGE=1 \
    "${NSEXEC[@]}" gnome-system-monitor -r >/dev/null 2>&1 &
  local gpid=$!
  pids+=($gpid)

  # Start-up, the first passes, and in tray mode the window's close at 4 s.
  sleep 10
  if ! kill -0 "$vpid" 2>/dev/null; then
    echo "$mode: Vorla exited early:" >&2
    tail -n 20 "$tmp/vorla.err" >&2
    cleanup
    return 1
  fi
  local shown
  shown=$( (DISPLAY=:$vdisp xdotool search --onlyvisible --name '^Vorla$' 2>/dev/null || true) | wc -l)
  case $mode in
    tray*) if [ "$shown" -ne 0 ]; then echo "$mode: the window is still open" >&2; fi ;;
    *) if [ "$shown" -eq 0 ]; then echo "$mode: the window is not shown" >&2; fi ;;
  esac

  local vxpid gxpid
  vxpid=$(cat "$tmp/vorla.xpid")
  gxpid=$(cat "$tmp/gsm.xpid")
  local load v0 b0 g0 vx0 gx0 v1 b1 g1 vx1 gx1 census0
  load=$(cut -d' ' -f1 /proc/loadavg)
  census0=$(wc -l <"$tmp/vorla.err")
  read -r v0 _ < <(ticks "$vpid")
  read -r b0 _ < <(ticks "$bpid")
  read -r g0 _ < <(ticks "$gpid")
  read -r vx0 _ < <(ticks "$vxpid")
  read -r gx0 _ < <(ticks "$gxpid")
  local vc0 vc1
  read -r _ vc0 < <(ticks "$vpid")
  sleep "$seconds"
  read -r v1 vc1 < <(ticks "$vpid")
  read -r b1 _ < <(ticks "$bpid")
  read -r g1 _ < <(ticks "$gpid")
  read -r vx1 _ < <(ticks "$vxpid")
  read -r gx1 _ < <(ticks "$gxpid")
  local rss anon threads
  rss=$(status_kb "$vpid" VmRSS)
  anon=$(status_kb "$vpid" RssAnon)
  threads=$(status_kb "$vpid" Threads)

  local vp bp gp vxp gxp vcp
  vp=$(pct "$v0" "$v1" "$seconds")
  vcp=$(pct "$vc0" "$vc1" "$seconds")
  bp=$(pct "$b0" "$b1" "$seconds")
  gp=$(pct "$g0" "$g1" "$seconds")
  vxp=$(pct "$vx0" "$vx1" "$seconds")
  gxp=$(pct "$gx0" "$gx1" "$seconds")
  printf '%-10s %-14s %8s %8s %7s %8s %7s %8s %8s %8s %7.1f %7.1f %7s %5s\n' "$mode" "$state" "$vp" "$bp" \
    "$(ratio "$vp" "$bp")" "$gp" "$(ratio "$vp" "$gp")" "$vcp" "$vxp" "$gxp" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$anon" 'BEGIN { print k / 1024 }')" "$threads" "$load"
  echo "$state $mode $(ratio "$vp" "$bp") $(ratio "$vp" "$gp")" >>"$tmp/results"
  if [ "$CENSUS" = 1 ]; then
    # The last whole report of the interval (one every 10 s).
    tail -n +"$((census0 + 1))" "$tmp/vorla.err" | grep '^census' |
      awk '/^census [0-9]/ { n = 0 } { block[n++] = $0 } END { for (i = 0; i < n; i++) print "    " block[i] }' || true
  fi
  cleanup
}

# Every state's load starts before its modes and ends after them.
start_state() {  # state
  case $1 in
    idle) ;;
    stress)
      stress-ng --cpu 4 --quiet >/dev/null 2>&1 &
      lasting+=($!)
      ;;
    *) echo "unknown state $1 (idle, stress)" >&2; exit 2 ;;
  esac
}
stop_state() {
  for p in "${lasting[@]:$EXTRA}"; do kill "$p" 2>/dev/null || true; done
  for p in "${lasting[@]:$EXTRA}"; do wait "$p" 2>/dev/null || true; done
  lasting=("${lasting[@]:0:$EXTRA}")
}

if [ "$EXTRA" -gt 0 ]; then
  for _ in $(seq "$EXTRA"); do
    sleep 100000 &
    lasting+=($!)
  done
fi

# The screen pair, in every state.
run_screen() {
  for state in ${STATES//,/ }; do
    echo "# screen sharing, state $state"
    start_state "$state"
    BUILD=$BUILD bench/screen_compare.sh -r "$RUNS" "$SECONDS_PER_MODE" 10
    stop_state
  done
}
# The start-up pair, in every state.
run_startup() {
  for state in ${STATES//,/ }; do
    echo "# start-up, state $state"
    start_state "$state"
    bench/startup.sh -r "$RUNS" -b "$BUILD"
    stop_state
  done
}
if [ ${#MODES[@]} -eq 0 ]; then
  [ "$STARTUP" = 1 ] && run_startup
  [ "$SCREEN" = 1 ] && run_screen
  exit 0
fi

echo "# $(nproc) cores, ${SECONDS_PER_MODE} s per page, ${TRAY_SECONDS} s for the tray, $VORLA; CPU in % of one core;" \
  "states ${STATES}; ${EXTRA} extra processes"
: >"$tmp/results"
for run in $(seq "$RUNS"); do
  [ "$RUNS" -gt 1 ] && echo "# run $run of $RUNS"
  printf '%-10s %-14s %8s %8s %7s %8s %7s %8s %8s %8s %7s %7s %7s %5s\n' mode state vorla btop ratio gsm ratio children \
    "X vorla" "X gsm" "RSS MB" "anon MB" threads load
  for base in ${STATES//,/ }; do
    start_state "$base"
    for churn in ${CHURNS//,/ }; do
      state=$base
      [ "$churn" = none ] || state=$base+$churn
      start_churn "$churn"
      for mode in "${MODES[@]}"; do run_mode "$mode"; done
      stop_churn
    done
    stop_state
  done
done

if [ "$STARTUP" = 1 ]; then run_startup; fi
if [ "$SCREEN" = 1 ]; then run_screen; fi

if [ "$RUNS" -gt 1 ]; then
  echo "# medians of $RUNS runs (every run's ratio in brackets)"
  printf '%-10s %-14s %9s %9s\n' mode state "vs btop" "vs gsm"
  awk -f bench/median.awk -f <(cat <<'AWK'
    {
      key = $2 " " $1
      if (!(key in seen)) { seen[key] = 1; order[++k] = key }
      b = $3; g = $4; sub(/x$/, "", b); sub(/x$/, "", g)
      if (b != "-") bt[key] = bt[key] " " b
      if (g != "-") gs[key] = gs[key] " " g
    }
    END {
      for (i = 1; i <= k; i++) {
        split(order[i], mk, " ")
        printf "%-10s %-14s %9s %9s   [btop%s] [gsm%s]\n", mk[1], mk[2], median(bt[order[i]]) "x", median(gs[order[i]]) "x", bt[order[i]], gs[order[i]]
      }
    }
AWK
) "$tmp/results"
fi
