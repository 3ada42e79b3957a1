#!/usr/bin/env bash
# What ./run.sh and scripts/install.sh install or ask for (the build and run
# lists of scripts/deps.sh) names no desktop, compositor, portal backend,
# display manager or test tool: a person who only wants to try Vorla keeps the
# desktop, login screen and network set-up they have.
# $1: the source folder.
top=${1:?usage: run_packages.sh SOURCE_DIR}
source "$top/scripts/deps.sh"

for list in VORLA_BUILD_PACKAGES VORLA_RUN_PACKAGES VORLA_TEST_PACKAGES; do
  declare -n l=$list
  [ "${#l[@]}" -gt 0 ] || { echo "scripts/deps.sh has no list $list"; exit 1; }
done

# What Debian says each package provides, read in one call: apt-cache
# takes most of a second to start, once per package would take minutes.
declare -A provides_of=()
while IFS=$'\t' read -r name provides; do
  provides_of[$name]=$provides
done < <(apt-cache show --no-all-versions fluxbox "${VORLA_BUILD_PACKAGES[@]}" "${VORLA_RUN_PACKAGES[@]}" 2>/dev/null |
  awk -F': ' '/^Package: /{p=$2} /^Provides: /{v[p]=$2} /^$/{if (p != "") {printf "%s\t%s\n", p, v[p]; p=""}}
              END{if (p != "") printf "%s\t%s\n", p, v[p]}')

# Why a package may not be in what running needs, or nothing.
forbidden() {
  local p=$1 t
  for t in "${VORLA_TEST_PACKAGES[@]}"; do
    [ "$p" = "$t" ] && { echo "a test package"; return; }
  done
  case "$p" in
    gdm3 | sddm* | lightdm* | xdm | lxdm | slim | nodm | greetd) echo "a display manager" ;;
    gnome-shell* | gnome-session* | plasma-* | kde-plasma-* | task-*-desktop | xfce4* | mate-desktop* | cinnamon* | \
      lxqt* | lxde* | budgie* | unity*) echo "a desktop" ;;
    kwin* | mutter | sway | swaybg | weston | labwc | wayfire | hyprland | river | cage | xwayland | xserver-xorg* | \
      waybar | openbox | xfwm4 | i3 | i3-wm) echo "a compositor, window manager, panel or X server" ;;
    xdg-desktop-portal-*) echo "a portal backend" ;;
    network-manager* | modemmanager | wpasupplicant | packagekit* | fwupd | power-profiles-daemon | geoclue*)
      echo "a system service the desktop chooses" ;;
    xvfb | xdotool | wtype | grim | python3-dbusmock | clang-format* | stress-ng | libgtest-dev | libgmock-dev | \
      libbenchmark-dev | gstreamer1.0-tools) echo "a test tool" ;;
    *)
      # What Debian says a package is, where apt knows it.
      case "${provides_of[$p]:-}" in
        *x-display-manager*) echo "a display manager (provides x-display-manager)" ;;
        *x-session-manager*) echo "a desktop (provides x-session-manager)" ;;
        *x-window-manager*) echo "a window manager (provides x-window-manager)" ;;
        *xdg-desktop-portal-backend*) echo "a portal backend (provides xdg-desktop-portal-backend)" ;;
      esac
      ;;
  esac
}

bad=0
# The rule itself: each of these must be refused, each of these kept.
for p in gdm3 sddm gnome-shell plasma-desktop kwin-wayland sway xwayland xdg-desktop-portal-gtk \
  xdg-desktop-portal-wlr network-manager python3-dbusmock xvfb stress-ng clang-format; do
  [ -n "$(forbidden "$p")" ] || { echo "the check lets $p through"; bad=1; }
done
for p in libqt6core6 qt6-qpa-plugins qt6-wayland fonts-inter pkexec; do
  why=$(forbidden "$p")
  [ -z "$why" ] || { echo "the check refuses $p: $why"; bad=1; }
done

for p in "${VORLA_BUILD_PACKAGES[@]}" "${VORLA_RUN_PACKAGES[@]}"; do
  why=$(forbidden "$p")
  [ -z "$why" ] || { echo "./run.sh would install $p: $why"; bad=1; }
done
# A window manager known only by what it provides.
[ -n "$(forbidden fluxbox)" ] || { echo "the check lets fluxbox (provides x-window-manager) through"; bad=1; }
[ "$bad" -eq 0 ] || exit 1
echo "run packages hold"
