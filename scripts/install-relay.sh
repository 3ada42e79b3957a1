#!/usr/bin/env bash
# Builds and installs vorla-relay, the relay a phone reaches Vorla through
# from anywhere. It is not part of the desktop package: it needs Qt Core and
# Network only, and runs on a server without a desktop.
#
#   scripts/install-relay.sh [--from BUILD_DIR] [--prefix DIR] [--unit]
#
# --from   a build folder holding vorla-relay (default build/relay, configured
#          and built here when the program is missing)
# --prefix where the program goes, as PREFIX/bin/vorla-relay (default /usr/local)
# --unit   also installs the systemd unit (scripts/vorla-relay.service) and the
#          system user vorla-relay it runs as; needs root
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
from=""
prefix="/usr/local"
unit=0
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from="$2"; shift 2 ;;
    --prefix) prefix="$2"; shift 2 ;;
    --unit) unit=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "install-relay.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$from" ]; then
  from="$here/build/relay"
  if [ ! -x "$from/src/relayserver/vorla-relay" ]; then
    [ -f "$from/CMakeCache.txt" ] ||
      cmake -S "$here" -B "$from" -DCMAKE_BUILD_TYPE=Release -DVORLA_BUILD_TESTS=OFF -DVORLA_BUILD_BENCH=OFF >/dev/null
    cmake --build "$from" --target vorla-relay
  fi
fi
program="$from/src/relayserver/vorla-relay"
[ -x "$program" ] || program="$from/vorla-relay"
[ -x "$program" ] || { echo "install-relay.sh: $from lacks vorla-relay" >&2; exit 1; }
# A relay that links a desktop library would drag a desktop onto the server.
if ldd "$program" | grep -Eq 'libQt6(Gui|Widgets|DBus)|libX11|libturbojpeg'; then
  echo "install-relay.sh: $program links more than Qt Core and Network" >&2
  exit 1
fi

install -D -m 0755 "$program" "$prefix/bin/vorla-relay"
echo "installed $prefix/bin/vorla-relay"

if [ "$unit" = 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "install-relay.sh: --unit needs root" >&2; exit 1; }
  id vorla-relay >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin vorla-relay
  sed "s|@BINDIR@|$prefix/bin|g" "$here/scripts/vorla-relay.service" >/etc/systemd/system/vorla-relay.service
  systemctl daemon-reload
  echo "installed /etc/systemd/system/vorla-relay.service: systemctl enable --now vorla-relay"
fi
