#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Senvik needs.
# Non-interactive and safe to run again; uses sudo only when not root.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config ccache
  qtbase5-dev qttools5-dev-tools libqt5serialport5-dev libqt5svg5-dev libqwt-qt5-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libmosquitto-dev mosquitto mosquitto-clients
  libqt5sql5-sqlite libqt5sql5-psql postgresql postgresql-client
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick openbox xdotool linux-perf
  dpkg-dev desktop-file-utils appstream librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
