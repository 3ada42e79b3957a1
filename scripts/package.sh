#!/usr/bin/env bash
# Writes an update package of a Vorla build: OUT_DIR/Vorla-<version>-update.zip,
# a zip of the folder Vorla.app (modes and internal links kept), and beside it
# the checksum file <package>.sha256. The programs go in without their
# debugging information, which is kept in OUT_DIR/Vorla-<version>-debug/
# (each program names its file there, for debuggers).
#
#   scripts/package.sh [--from BUILD_DIR] OUT_DIR
#
# BUILD_DIR defaults to build/release. The version and build number are what
# the build's application library was built as (vorla --library-version): a
# package never says another version than the code it carries. A build whose
# programs or library are not ELF files, or whose library does not load, is
# refused.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
from="$here/build/release"
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from="$2"; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) [ -z "$out" ] || { echo "package.sh: one output folder only" >&2; exit 2; }; out="$1"; shift ;;
  esac
done
[ -n "$out" ] || { echo "usage: scripts/package.sh [--from BUILD_DIR] OUT_DIR" >&2; exit 2; }
source "$here/scripts/programs.sh"
missing="$(vorla_missing_programs "$from")"
[ -z "$missing" ] || { echo "package.sh: $from lacks $missing (build every program first)" >&2; exit 1; }
for file in "${VORLA_PROGRAMS[@]}" "${VORLA_LIBRARIES[@]}"; do
  # The first four bytes of every ELF file: 0x7f and "ELF".
  [ "$(head -c 4 -- "$from/$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] \
    || { echo "package.sh: $from/$file is not an ELF file (a broken or unfinished build?); nothing packaged" >&2; exit 1; }
done

# "Vorla 1.2.0 (build 7)", from the library itself: this also proves it loads.
reported="$("$from/vorla" --library-version 2>&1)" \
  || { echo "package.sh: the application library of $from does not load: $reported" >&2; exit 1; }
version="$(printf '%s\n' "$reported" | sed -n 's/^Vorla \([^ ]*\) (build .*$/\1/p')"
build="$(printf '%s\n' "$reported" | sed -n 's/^Vorla [^ ]* (build \(.*\))$/\1/p')"
case "$version$build" in *[!A-Za-z0-9.+_-]*|"") echo "package.sh: unusable version or build: '$version' '$build'" >&2; exit 1 ;; esac

stage="$(mktemp -d)"
trap 'rm -rf -- "$stage"' EXIT
app="$stage/Vorla.app"
mkdir -p "$app/Contents/bin" "$app/Contents/lib"
mkdir -p "$stage/debug"
# The libraries vorla loads go beside it: it looks for them in its own folder.
for program in "${VORLA_PROGRAMS[@]}" "${VORLA_LIBRARIES[@]}"; do
  objcopy --only-keep-debug "$from/$program" "$stage/debug/$program.debug"
  chmod 0644 "$stage/debug/$program.debug"
  strip --strip-debug --strip-unneeded -o "$app/Contents/bin/$program" "$from/$program"
  objcopy --add-gnu-debuglink="$stage/debug/$program.debug" "$app/Contents/bin/$program"
  chmod 0755 "$app/Contents/bin/$program"
done
# Everything else Vorla needs comes from Debian's packages; lib/ holds what does not.
touch "$app/Contents/lib/.keep"
printf '{\n  "identifier": "app.vorla.Vorla",\n  "version": "%s",\n  "build": "%s"\n}\n' "$version" "$build" \
  > "$app/Contents/Info.json"
chmod 0644 "$app/Contents/Info.json"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
name="Vorla-$version-update.zip"
rm -rf -- "$out/$name" "$out/$name.sha256" "$out/Vorla-$version-debug"
(cd "$stage" && zip -qry "$out/$name" Vorla.app)
(cd "$out" && sha256sum "$name" > "$name.sha256")
mv -- "$stage/debug" "$out/Vorla-$version-debug"
echo "$out/$name"
