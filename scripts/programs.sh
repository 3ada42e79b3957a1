# The programs a Vorla build installs side by side: the application and the
# privileged helper it runs through pkexec. Every script that builds,
# installs or packages Vorla takes this list; a copy without one of them is
# incomplete. Sourced, not run.
# shellcheck disable=SC2034
VORLA_PROGRAMS=(vorla vorla-idle-sleep)

# Prints the programs of VORLA_PROGRAMS missing (or not executable) in build folder $1.
vorla_missing_programs() {
  local missing=() p
  for p in "${VORLA_PROGRAMS[@]}"; do
    [ -x "$1/$p" ] || missing+=("$p")
  done
  echo "${missing[@]:-}"
}
