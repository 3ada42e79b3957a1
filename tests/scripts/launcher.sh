#!/usr/bin/env bash
# The program vorla in an installed copy's layout: it answers --version from
# the copy's Info.json (by itself, or through the application when the file
# is one it leaves to it), --help by itself, and everything else through the
# application library beside it; without that library it says so and fails.
# $1: a build folder holding vorla and its library.
set -uo pipefail
build="$1"
source "$(dirname "$0")/../../scripts/programs.sh"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

bin="$work/Vorla.app/Contents/bin"
mkdir -p "$bin"
for f in vorla "${VORLA_LIBRARIES[@]}"; do
  ln "$build/$f" "$bin/$f" 2>/dev/null || cp "$build/$f" "$bin/$f" || fail "cannot copy $f"
done
info="$work/Vorla.app/Contents/Info.json"
# A home of its own, buses that lead nowhere: nothing of the machine's is touched.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/run" TMPDIR="$work"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"

printf '{"identifier":"app.vorla.Vorla","version":"4.5","build":"6"}\n' >"$info"
out="$("$bin/vorla" --version)" || fail "--version failed"
[ "$out" = "Vorla 4.5 (build 6)" ] || fail "--version said '$out'"
# A \u escape: the launcher leaves the file to the application, which reads it the same way.
printf '{"identifier":"app.vorla.Vorla","version":"4\\u002e5","build":"6"}\n' >"$info"
out="$("$bin/vorla" --version)" || fail "--version through the application failed"
[ "$out" = "Vorla 4.5 (build 6)" ] || fail "--version through the application said '$out'"
out="$("$bin/vorla" --help)" || fail "--help failed"
case "$out" in "Usage: vorla "*"--version"*) ;; *) fail "--help said '$out'" ;; esac
# Any other command line runs the application: its diagnostics need no display.
out="$(VORLA_NO_SYSTEM_POLL=1 "$bin/vorla" --selftest 2>&1)" || fail "--selftest failed: $out"
case "$out" in "cpu "*) ;; *) fail "--selftest said '$out'" ;; esac

# --library-version asks the library, which tells what it was built as (the
# build folder's own version), whatever Info.json says.
printf '{"identifier":"app.vorla.Vorla","version":"4.5","build":"6"}\n' >"$info"
built="$("$build/vorla" --version)" || fail "the build's --version failed"
out="$("$bin/vorla" --library-version)" || fail "--library-version failed"
[ "$out" = "$built" ] || fail "--library-version said '$out', the build is '$built'"

# A library that is text, empty, or another library altogether: status 127 and why.
lib="$bin/${VORLA_LIBRARIES[0]}"
zlib="$( (ldconfig -p 2>/dev/null || /sbin/ldconfig -p) | sed -n 's/^[[:space:]]*libz\.so\.1 (libc6,x86-64) => //p' | head -n 1)"
for kind in text empty zlib; do
  rm -f "$lib"
  case "$kind" in
    text) printf "This is a text file, long enough to be read as a header, and no library at all.\n" >"$lib"
      says="invalid ELF header" ;;
    empty) : >"$lib"; says="file too short" ;;
    zlib) [ -n "$zlib" ] || continue; cp "$zlib" "$lib"; says="lacks vorla_application_version" ;;
  esac
  out="$("$bin/vorla" --library-version 2>&1)"
  status=$?
  [ "$status" -eq 127 ] || fail "--library-version with a $kind library ended with $status: $out"
  case "$out" in "vorla: "*"$says"*) ;; *) fail "--library-version with a $kind library said '$out'" ;; esac
  # --version still answers from Info.json without it.
  [ "$("$bin/vorla" --version)" = "Vorla 4.5 (build 6)" ] || fail "--version with a $kind library"
done

rm -f "$lib"
out="$("$bin/vorla" --selftest 2>&1)"
status=$?
[ "$status" -eq 127 ] || fail "without its library vorla ended with $status: $out"
case "$out" in *"cannot load the application"*) ;; *) fail "without its library vorla said '$out'" ;; esac
echo "launcher holds"
