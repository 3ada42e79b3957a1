#!/usr/bin/env bash
# The Debian 12 packages Vorla needs, in three lists, and the functions that
# install the missing ones:
#   build: what compiling Vorla's programs needs (./run.sh, scripts/install.sh)
#   run:   what a built or installed Vorla needs at run time (./run.sh,
#          scripts/install.sh checks it before installing a copy)
#   test:  what only the tests and benchmarks need (./test.sh installs all three)
# The run list names no desktop, compositor, portal backend, display manager
# or test tool (Scripts.RunPackagesNameNoDesktop checks it): Vorla runs on the
# desktop the machine has.
#
# Sourced by run.sh, test.sh and install.sh (which set their own shell
# options) and by hand (source scripts/deps.sh): it then only defines what
# follows and leaves the shell's options alone. Executed, it installs what is
# missing of the packages it is given, or of every list. Works as root and,
# through sudo, as a user.
#
# Packages go in without their recommends. Where a recommend was needed it is
# named in a list of its own instead; none is needed so far (libqt6gui6
# recommends qt6-qpa-plugins, which the run list names itself).

VORLA_BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qcoro-qt6-dev
  libssl-dev libqrencode-dev libarchive-dev libavahi-client-dev
  libx11-dev libxext-dev libxtst-dev libxdamage-dev libxfixes-dev libxrandr-dev libxkbcommon-dev
  libturbojpeg0-dev libpipewire-0.3-dev libfontconfig-dev
  # scripts/package.sh zips a build for scripts/install.sh
  zip
)

VORLA_RUN_PACKAGES=(
  # Qt and the libraries the programs link
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 libqt6concurrent6 libqt6svg6
  libqt6websockets6 libqcoro6core0 libqcoro6network0 libqcoro6dbus0
  libssl3 libqrencode4 libarchive13 libavahi-client3 libturbojpeg0 libxkbcommon0
  libx11-6 libxext6 libxtst6 libxdamage1 libxfixes3 libxrandr2 libpipewire-0.3-0
  # Qt's window-system plugins: X11 (xcb, in qt6-qpa-plugins) and Wayland
  qt6-qpa-plugins qt6-wayland
  # A portal's screen stream: the PipeWire client reads /usr/share/pipewire/client.conf
  # and loads PipeWire's protocol modules, which pipewire-bin brings (not the daemon)
  pipewire-bin
  # the icon font and the text font
  fonts-material-design-icons-iconfont fonts-inter
  # programs Vorla runs: ping (network page), pactl (a phone's volume keys),
  # pkexec (the system's idle sleep), xdg-open (links); systemd-inhibit,
  # systemctl and systemd-run come with Debian's base system
  iputils-ping pulseaudio-utils pkexec xdg-utils
)

VORLA_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  dbus python3-dbusmock python3-dbus python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 at-spi2-core
  xvfb openbox xdotool x11-xserver-utils unzip iproute2 procps
  # a real terminal that typed text from the phone must reach exactly (with the GTK entry above)
  xterm
  pipewire wireplumber gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-pipewire
  # the desktops the tests start on their own displays
  sway swaybg xwayland waybar grim wtype xdg-desktop-portal xdg-desktop-portal-wlr
  gnome-shell gnome-shell-extension-appindicator ibus
  kwin-wayland plasma-workspace plasma-desktop kded5 kactivitymanagerd qtwayland5 xdg-desktop-portal-kde
  # the load bench/compare.sh runs beside (-l stress)
  stress-ng
  # promtool checks the /metrics exposition, and a prometheus of the test's own
  # (its own port, config and data folder; not the package's service) scrapes
  # two running Vorlas
  prometheus
  # the relay's TLS test makes its own CA and certificates
  openssl
  # the phone page's tests: headless Chromium driven over the DevTools protocol
  # (typing on the page reaches the xterm above)
  chromium python3-websocket
)

# Every list: what the executed script and vorla_install_deps without arguments install.
VORLA_PACKAGES=("${VORLA_BUILD_PACKAGES[@]}" "${VORLA_RUN_PACKAGES[@]}" "${VORLA_TEST_PACKAGES[@]}")

# Only for the libFuzzer build (-DVORLA_FUZZ=ON):
#   vorla_install_deps "${VORLA_PACKAGES[@]}" "${VORLA_FUZZ_PACKAGES[@]}"
VORLA_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# The given packages (every list when none is given) that are not installed.
vorla_missing_packages() {
  local missing=() p
  [ $# -gt 0 ] || set -- "${VORLA_PACKAGES[@]}"
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

# Installs the given packages (every list when none is given) that are missing.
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
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing || return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  vorla_install_deps "$@"
fi
