#!/usr/bin/env bash
# Sourcing scripts/deps.sh, as a developer does by hand, leaves the shell's own
# options as they were: a failing command afterwards must not end the shell.
# $1: the source folder.
set +euo pipefail
# Read in this shell, not in a command substitution (which drops errexit).
options() {
  state="$-"
  for o in errexit nounset pipefail; do
    if shopt -qo "$o"; then state="$state $o"; fi
  done
}
options; before="$state"
source "$1/scripts/deps.sh"
options; after="$state"
[ "$before" = "$after" ] || { echo "options changed: '$before' -> '$after'"; exit 1; }
declare -F vorla_install_deps >/dev/null || { echo "vorla_install_deps is not defined"; exit 1; }
false
echo "still running after a failing command"
