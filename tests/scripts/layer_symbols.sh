#!/usr/bin/env bash
# The folder libraries call only down the layers:
#   platform <- metrics <- ui <- pages, devmode, power, remote, updater <- app
# Usage: layer_symbols.sh BUILD_DIR
# A symbol that one library leaves undefined and a library of a higher or
# sibling folder defines (strongly: inline and template copies are weak and
# live everywhere) is a call that climbs. Prints each, or "layers link".
set -euo pipefail
dir="$1"
source "$(dirname "$0")/layer_table.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for layer in "${!below[@]}"; do
  lib="$dir/libvorla_$layer.a"
  [ -f "$lib" ] || { echo "missing $lib"; exit 1; }
  nm -g --defined-only "$lib" 2>/dev/null | awk 'NF==3 && $2 ~ /^[TDBR]$/ {print $3}' | sort -u >"$tmp/$layer.def"
  nm -g --undefined-only "$lib" 2>/dev/null | awk '$1=="U" {print $2}' | sort -u >"$tmp/$layer.undef"
done
status=0
for layer in "${!below[@]}"; do
  for other in "${!below[@]}"; do
    [ "$other" = "$layer" ] && continue
    case " ${below[$layer]} " in *" $other "*) continue ;; esac
    while IFS= read -r sym; do
      echo "$layer calls up into $other: $(c++filt "$sym")"
      status=1
    done < <(comm -12 "$tmp/$layer.undef" "$tmp/$other.def")
  done
done
[ "$status" -eq 0 ] && echo "layers link"
exit "$status"
