#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the program need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools
  qt6-multimedia-dev qt6-qpa-plugins libqt6svg6 libgl-dev libqt6opengl6-dev libxkbcommon-dev
  libsqlite3-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libzip-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest
  fonts-noto-cjk xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
