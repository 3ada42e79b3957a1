#!/usr/bin/env bash
# Every program Vorla runs goes into its package, and the scripts refuse a
# build that lacks one: package.sh and install.sh stop and name it, rather
# than ship a copy whose Power page cannot set what it offers.
# $1: the source folder; $2: a build folder holding the programs.
set -uo pipefail
src="$1"
build="$2"
source "$src/scripts/programs.sh"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The list the scripts take is the list CMake installs.
installed="$(sed -n 's/^install(TARGETS \(.*\) RUNTIME DESTINATION.*/\1/p' "$src/CMakeLists.txt")"
[ "$installed" = "${VORLA_PROGRAMS[*]}" ] || fail "CMake installs '$installed', the scripts know '${VORLA_PROGRAMS[*]}'"

# ... and the libraries too (target NAME is the file libNAME.so).
libraries="$(sed -n 's/^install(TARGETS \(.*\) LIBRARY DESTINATION.*/\1/p' "$src/CMakeLists.txt" | sed 's/\([^ ]*\)/lib\1.so/g')"
[ "$libraries" = "${VORLA_LIBRARIES[*]}" ] || fail "CMake installs '$libraries', the scripts know '${VORLA_LIBRARIES[*]}'"

everything=("${VORLA_PROGRAMS[@]}" "${VORLA_LIBRARIES[@]}")
for p in "${everything[@]}"; do
  [ -f "$build/$p" ] || fail "$p is not built in $build"
done

# A build with one program or library missing: refused by name, nothing written.
for missing in "${everything[@]}"; do
  partial="$work/partial-$missing"
  mkdir -p "$partial"
  for p in "${everything[@]}"; do
    [ "$p" = "$missing" ] || ln -s "$build/$p" "$partial/$p"
  done
  out="$(bash "$src/scripts/package.sh" --from "$partial" "$work/out-$missing" 2>&1)" \
    && fail "package.sh packaged a build without $missing"
  case "$out" in *"lacks $missing"*) ;; *) fail "package.sh said: $out" ;; esac
  [ ! -e "$work/out-$missing" ] || fail "package.sh wrote a package without $missing"
  out="$(HOME="$work/home" XDG_DATA_HOME="$work/home/share" VORLA_INSTALL_DIR="$work/home/opt" \
    bash "$src/scripts/install.sh" --from "$partial" 2>&1)" && fail "install.sh installed a build without $missing"
  case "$out" in *"lacks $missing"*) ;; *) fail "install.sh said: $out" ;; esac
  [ ! -e "$work/home" ] || fail "install.sh wrote into the home without $missing"
done

# A build whose application library is no ELF file (text, empty): refused in
# package.sh's own words, not objcopy's, nothing written.
for kind in text empty; do
  partial="$work/not-elf-$kind"
  mkdir -p "$partial"
  for p in "${VORLA_PROGRAMS[@]}"; do ln -s "$build/$p" "$partial/$p"; done
  lib="$partial/${VORLA_LIBRARIES[0]}"
  if [ "$kind" = text ]; then echo "not a library" >"$lib"; else : >"$lib"; fi
  out="$(bash "$src/scripts/package.sh" --from "$partial" "$work/out-$kind" 2>&1)" \
    && fail "package.sh packaged a $kind library"
  [ "$out" = "package.sh: $lib is not an ELF file (a broken or unfinished build?); nothing packaged" ] \
    || fail "package.sh said of a $kind library: $out"
  [ ! -e "$work/out-$kind" ] || fail "package.sh wrote a package of a $kind library"
done

# The whole build: the package's programs and libraries are exactly the lists,
# and it says the version the library was built as.
zip="$(bash "$src/scripts/package.sh" --from "$build" "$work/out")" || fail "package.sh failed"
told="$("$build/vorla" --library-version)" || fail "the build's library does not load"
version="$(printf '%s\n' "$told" | sed -n 's/^Vorla \([^ ]*\) (build .*$/\1/p')"
[ "$zip" = "$work/out/Vorla-$version-update.zip" ] || fail "the library says '$told'; the package is $zip"
shipped="$(unzip -Z1 "$zip" | sed -n 's|^Vorla.app/Contents/bin/\([^/][^/]*\)$|\1|p' | sort | tr '\n' ' ')"
wanted="$(printf '%s\n' "${everything[@]}" | sort | tr '\n' ' ')"
[ "$shipped" = "$wanted" ] || fail "the package holds '$shipped', not '$wanted'"
echo "every program shipped"
