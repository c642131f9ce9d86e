#!/usr/bin/env bash
# Installs what the helper needs to build, test and run its demo (Debian 12, as root).
# Idempotent: does nothing when everything is there.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config git python3 clang libclang-rt-14-dev
  ccache mold  # a compiler cache that fresh clones share, and a fast linker
  nlohmann-json3-dev libsimdjson-dev libicu-dev libssl-dev zlib1g-dev libsystemd-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libopus-dev
  libcairo2-dev libpango1.0-dev librsvg2-dev libfontconfig-dev woff2 fonts-dejavu-core libtiff-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpulse-dev pulseaudio pulseaudio-utils  # the real platform's sound server, and a private one for the tests
  # Dictation on X (keys, layout, clipboard; accessibility over D-Bus), and a
  # private X desktop with an accessibility bus and a GTK application for the tests.
  libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxkbcommon-dev libxkbcommon-x11-dev
  xvfb x11-utils x11-xkb-utils xdotool dbus dbus-x11 at-spi2-core python3-gi gir1.2-gtk-3.0
  chromium  # a browser whose pages the tests dictate into
  libx11-dev libxext-dev libxrandr-dev libxi-dev libxtst-dev  # the panels on an X display
  espeak-ng  # the demo's call
  python3-dbusmock libglib2.0-bin)  # stand-in system services on a private bus for the tests
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm for the font and icon packages: the machine's own when it has one (Debian's
# package conflicts with a Node.js installed from elsewhere).
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The panels' fonts and icons (package.json pins the versions).
cd "$(dirname "$0")/.."
for f in @fontsource-variable/inter/files/inter-latin-wght-normal.woff2 \
    @fontsource-variable/manrope/files/manrope-latin-wght-normal.woff2 lucide-static/icons/x.svg; do
  if [ ! -f "node_modules/$f" ]; then npm ci --no-audit --no-fund --loglevel=error; break; fi
done
