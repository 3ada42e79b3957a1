# The programs a Vorla build installs side by side: the launcher vorla and the
# privileged helper it runs through pkexec; and beside them the libraries
# they load: the application, which vorla loads from its own folder. Every
# script that builds, installs or packages Vorla takes these lists; a copy
# without one of them is incomplete. Building the program vorla builds the
# application library too. Sourced, not run.
# shellcheck disable=SC2034
VORLA_PROGRAMS=(vorla vorla-idle-sleep)
# shellcheck disable=SC2034
VORLA_LIBRARIES=(libvorla-application.so)

# Prints the programs of VORLA_PROGRAMS missing (or not executable) and the
# libraries of VORLA_LIBRARIES missing in build folder $1.
vorla_missing_programs() {
  local missing=() p
  for p in "${VORLA_PROGRAMS[@]}"; do
    [ -x "$1/$p" ] || missing+=("$p")
  done
  for p in "${VORLA_LIBRARIES[@]}"; do
    [ -f "$1/$p" ] || missing+=("$p")
  done
  echo "${missing[@]:-}"
}
