# The layers of src/, lowest first, sourced by the layer checks:
#   platform <- metrics <- ui <- pages, devmode, power, remote, updater <- app
# below[FOLDER] names the folders FOLDER may use besides itself.
# shellcheck disable=SC2034
declare -A below=(
  [platform]=""
  [metrics]="platform"
  [ui]="metrics platform"
  [pages]="ui metrics platform"
  [devmode]="ui metrics platform"
  [power]="ui metrics platform"
  [remote]="ui metrics platform"
  [updater]="ui metrics platform"
  [app]="pages devmode power remote updater ui metrics platform"
)
