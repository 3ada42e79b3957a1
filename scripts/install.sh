#!/usr/bin/env bash
# Installs Vorla as the self-contained folder Vorla.app under ~/.local/opt/
# (or VORLA_INSTALL_DIR) and writes its desktop entry. Only an installed copy
# can update itself.
#
#   scripts/install.sh                 # the local build (build/release, built when missing)
#   scripts/install.sh --from BUILD_DIR
#   scripts/install.sh [--from BUILD_DIR] PACKAGE.zip   # a downloaded update package; PACKAGE.zip.sha256 must be beside it
#
# The build's own program installs the package (vorla --install-package), with
# every check the updater makes: checksum, safe unpacking, identifier, links
# that stay inside, a program that answers as the package's version, and an
# application library that loads and was built as that version.
# Before that, the Debian packages Vorla needs to run (the run list of
# scripts/deps.sh) must be there: missing ones are named with the command
# that installs them, and nothing is installed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dest_dir="${VORLA_INSTALL_DIR:-$HOME/.local/opt}"
apps_dir="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
package=""
from=""
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) package="$1"; shift ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

source "$here/scripts/programs.sh"
source "$here/scripts/deps.sh"
if [ -z "$from" ]; then
  from="$here/build/release"
  if [ -n "$(vorla_missing_programs "$from")" ]; then
    vorla_install_deps "${VORLA_BUILD_PACKAGES[@]}" "${VORLA_RUN_PACKAGES[@]}"
    [ -f "$from/build.ninja" ] || cmake --preset release -DVORLA_BUILD_TESTS=OFF -DVORLA_BUILD_BENCH=OFF >/dev/null
    cmake --build "$from" --target "${VORLA_PROGRAMS[@]}"
  fi
fi
needed="$(vorla_missing_packages "${VORLA_RUN_PACKAGES[@]}")"
if [ -n "$needed" ]; then
  echo "install.sh: Vorla needs these Debian packages to run: $needed" >&2
  sudo="sudo "
  [ "$(id -u)" -ne 0 ] || sudo=""
  echo "install.sh: install them with: ${sudo}apt-get install --no-install-recommends $needed" >&2
  echo "install.sh: nothing installed" >&2
  exit 1
fi
missing="$(vorla_missing_programs "$from")"
[ -z "$missing" ] || { echo "install.sh: $from lacks $missing (build every program first)" >&2; exit 1; }
[ -n "$package" ] || package="$("$here/scripts/package.sh" --from "$from" "$work/package")"

"$from/vorla" --install-package "$package" "$dest_dir" >/dev/null || { echo "install.sh: nothing installed" >&2; exit 1; }
target="$(cd "$dest_dir" && pwd)/Vorla.app"

mkdir -p "$apps_dir"
# Desktop entries quote Exec arguments with double quotes; \, ", ` and $ are escaped.
exec_path="$(printf '%s' "$target/Contents/bin/vorla" | sed 's/[\\"`$]/\\\\&/g')"
cat > "$apps_dir/vorla.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Vorla
Comment=System monitor in the tray
Exec="$exec_path"
Icon=utilities-system-monitor
Terminal=false
Categories=System;Monitor;
ENTRY
echo "Installed $target"
