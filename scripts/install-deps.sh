#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Run as root.
set -euo pipefail
packages=(
  cmake g++ make pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libqt6webenginecore6-bin qt6-image-formats-plugins libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-apps trayer openbox xfwm4 fluxbox qt6-translations-l10n libsm-dev libice-dev libxcb1-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs time
  imagemagick libvips-tools fonts-dejavu-core
  # the Debian package and its test; the desktops' own wallpaper tools for the backend tests
  dpkg-dev file python3 passwd util-linux
  lintian desktop-file-utils
  dbus-daemon libglib2.0-bin dconf-service dconf-cli gsettings-desktop-schemas
  cinnamon-desktop-data mate-desktop-common xfconf libxfconf-0-3 sway xwayland pcmanfm-qt
  qt6-declarative-dev qt6-qpa-plugins
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
