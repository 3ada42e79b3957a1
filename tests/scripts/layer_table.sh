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
  # The relay program stands apart: Qt Core and Network, and from remote/ only
  # the phone page's library (remote/phone/, Qt Core alone), which it serves.
  [relayserver]="remote"
)
# The desktop's own classes (platform/x11/, platform/wayland/) are reached
# from FOLDER only by the files named in desktop_files[FOLDER]; its other
# files take the screen, input and portal they are handed. Folders not
# named here are not held to this.
# shellcheck disable=SC2034
declare -A desktop_files=(
  [remote]="ScreenBackend.cpp RemotePermissions.cpp"
)
