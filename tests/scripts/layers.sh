#!/usr/bin/env bash
# Every folder of src/ includes only its own headers and those of the folders
# below it:
#   platform <- metrics <- ui <- pages, devmode, power, remote, updater <- app
# layer_symbols.sh catches an upward call; this also catches an upward
# include that needs no symbol (a record, an inline function, an enum).
# It also keeps the desktop's own classes to the files of desktop_files.
# Prints each include that climbs or reaches past them, and "layers hold"
# when there is none.
set -euo pipefail
src="$1/src"
source "$(dirname "$0")/layer_table.sh"
status=0
for folder in "${!below[@]}"; do
  # file:target for each include of another folder's header, one awk for all.
  bad=$(grep -rHoE '^\s*#\s*include "[a-z]+/' "$src/$folder" |
        sed -E 's|^([^:]*):.*"([a-z]+)/$|\1 \2|' |
        awk -v allowed=" $folder ${below[$folder]} " -v folders=" ${!below[*]} " -v src="$src/" '
          { file = $1; sub(src, "", file) }
          index(folders, " " $2 " ") && !index(allowed, " " $2 " ") { print file " climbs to " $2 "/" }' || true)
  if [ -n "$bad" ]; then
    echo "$bad"
    status=1
  fi
done
for folder in "${!desktop_files[@]}"; do
  while IFS= read -r file; do
    case " ${desktop_files[$folder]} " in *" ${file#"$src/$folder/"} "*) continue ;; esac
    echo "${file#"$src/"} reaches the desktop's classes in platform/x11/ or platform/wayland/"
    status=1
  done < <(grep -rlE '^\s*#\s*include "platform/(x11|wayland)/' "$src/$folder" || true)
done
[ "$status" -eq 0 ] && echo "layers hold"
exit "$status"
