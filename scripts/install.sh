#!/usr/bin/env bash
# Installs Vorla as the self-contained folder Vorla.app under ~/.local/opt/
# (or VORLA_INSTALL_DIR) and writes its desktop entry. Only an installed copy
# can update itself.
#
#   scripts/install.sh                 # the local build (build/release, built when missing)
#   scripts/install.sh --from BUILD_DIR
#   scripts/install.sh PACKAGE.zip     # a downloaded update package; PACKAGE.zip.sha256 must be beside it
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dest_dir="${VORLA_INSTALL_DIR:-$HOME/.local/opt}"
apps_dir="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
package=""
from=""
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from="$2"; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) package="$1"; shift ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

if [ -z "$package" ]; then
  if [ -z "$from" ]; then
    from="$here/build/release"
    if [ ! -x "$from/vorla" ]; then
      source "$here/scripts/deps.sh"
      vorla_install_deps
      [ -f "$from/build.ninja" ] || cmake --preset release -DVORLA_BUILD_TESTS=OFF -DVORLA_BUILD_BENCH=OFF >/dev/null
      cmake --build "$from" --target vorla vorla-pmset
    fi
  fi
  package="$("$here/scripts/package.sh" --from "$from" "$work/package")"
fi

[ -f "$package" ] || { echo "install.sh: no package at $package" >&2; exit 1; }
[ -f "$package.sha256" ] || { echo "install.sh: $package.sha256 is missing" >&2; exit 1; }
expected="$(cut -d' ' -f1 < "$package.sha256" | tr 'A-F' 'a-f')"
actual="$(sha256sum < "$package" | cut -d' ' -f1)"
[ "$expected" = "$actual" ] || { echo "install.sh: checksum mismatch, nothing installed" >&2; exit 1; }

mkdir -p "$work/unpacked"
unzip -q "$package" -d "$work/unpacked"
new="$work/unpacked/Vorla.app"
[ -d "$new" ] && [ ! -L "$new" ] && [ -f "$new/Contents/Info.json" ] && [ -x "$new/Contents/bin/vorla" ] \
  || { echo "install.sh: the package holds no valid Vorla.app" >&2; exit 1; }

mkdir -p "$dest_dir"
target="$dest_dir/Vorla.app"
staged="$dest_dir/.Vorla.app.installing.$$"
rm -rf -- "$staged"
cp -a "$new" "$staged"
if [ -e "$target" ]; then
  old="$dest_dir/.Vorla.app.old.$$"
  mv -- "$target" "$old"
  if ! mv -- "$staged" "$target"; then mv -- "$old" "$target"; exit 1; fi
  rm -rf -- "$old"
else
  mv -- "$staged" "$target"
fi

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
