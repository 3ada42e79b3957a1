#!/usr/bin/env bash
# Installs the Debian 12 packages Vorla needs to build, test and run, when any is missing.
# Sourced by run.sh and test.sh (which set their own shell options) and by hand
# (source scripts/deps.sh): it then only defines what follows and leaves the
# shell's options alone. Executed, it installs what is missing. Works as root
# and, through sudo, as a user.

VORLA_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qt6-qpa-plugins qcoro-qt6-dev
  libssl-dev libqrencode-dev libarchive-dev libavahi-client-dev
  libx11-dev libxext-dev libxtst-dev libxdamage-dev libxfixes-dev libxrandr-dev libturbojpeg0-dev libpipewire-0.3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-material-design-icons-iconfont fonts-inter
  iputils-ping iproute2 procps dbus python3-dbusmock xvfb openbox zip unzip
  python3-dbus python3-gi pipewire pipewire-bin wireplumber
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-pipewire
  qt6-wayland sway xwayland waybar grim wtype xdotool x11-xserver-utils
  xdg-desktop-portal xdg-desktop-portal-wlr swaybg
  at-spi2-core gir1.2-gtk-3.0 gnome-shell gnome-shell-extension-appindicator ibus
  kwin-wayland plasma-workspace plasma-desktop kded5 kactivitymanagerd qtwayland5 xdg-desktop-portal-kde
  gir1.2-atspi-2.0
)

# Only for the libFuzzer build (-DVORLA_FUZZ=ON): vorla_install_deps "${VORLA_FUZZ_PACKAGES[@]}"
VORLA_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

vorla_missing_packages() {
  local missing=()
  for p in "${VORLA_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

vorla_install_deps() {
  local missing
  missing=$(vorla_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Missing packages ($missing) and no sudo to install them" >&2; return 1; }
    sudo="sudo"
  fi
  echo "Installing: $missing"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing || return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  vorla_install_deps "$@"
fi
