#!/usr/bin/env bash
# Every C++ file git tracks is in the format .clang-format gives (Debian 12's
# clang-format 14). Prints the files that differ, with the command that mends them.
set -u
top=${1:?usage: formatted.sh SOURCE_DIR}
cd "$top" || exit 2
command -v clang-format >/dev/null || { echo "clang-format is not installed (apt-get install clang-format)"; exit 1; }
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(find src tests bench fuzz -name '*.cpp' -o -name '*.h')
else
  files=$(git ls-files -- '*.cpp' '*.h')
fi
# One clang-format run over all files; each warning starts with the file's name.
mapfile -t bad < <(printf '%s\n' $files | xargs -r -P 4 -n 64 clang-format --dry-run 2>&1 \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#bad[@]} -ne 0 ]; then
  echo "not in the tree's format (clang-format -i FILE mends it):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "every file formatted"
