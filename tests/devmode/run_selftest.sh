#!/bin/sh
# Runs a developer-mode diagnostic of vorla in a home of its own, so that it
# neither reads nor writes the settings of whoever runs the tests, and acts
# only on programs it starts itself.
#   run_selftest.sh <vorla> dev|devactions
set -u
vorla="$1"
mode="$2"
root=$(mktemp -d) || exit 1
child=""
cleanup() {
    [ -n "$child" ] && kill "$child" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/config" "$root/run" "$root/tmp" "$root/data/applications" "$root/none"
chmod 700 "$root/run"
export HOME="$root" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp"
export XDG_DATA_HOME="$root/data" XDG_DATA_DIRS="$root/none" QT_QPA_PLATFORM=offscreen VORLA_NO_SYSTEM_POLL=1
# Buses that lead nowhere: never the machine's own.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/no-bus"
case "$mode" in
dev)
    # A development server of our own for the diagnostic to find.
    cp /bin/sleep "$root/node"
    "$root/node" 60 &
    child=$!
    "$vorla" --selftest-dev
    ;;
devactions)
    # The desktop's calculator, as far as this diagnostic can see, is a copy of sleep.
    cp /bin/sleep "$root/calc"
    printf '[Desktop Entry]\nType=Application\nName=Calculator\nExec=%s 120\nCategories=Utility;Calculator;\n' \
        "$root/calc" > "$root/data/applications/calc.desktop"
    "$vorla" --selftest-devactions
    ;;
esac
echo "exit=$?"
