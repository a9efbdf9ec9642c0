#!/usr/bin/env bash
# Installs the Debian 12 packages that Zelvo builds and tests with. Does nothing when all are there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    googletest libgtest-dev libgmock-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libcli11-dev nlohmann-json3-dev
    srecord
    nsis
    locales
    faketime
    clang libclang-rt-14-dev clang-format
    fonts-dejavu-core
    fonts-noto-cjk
    # The Windows window: its .ico (icotool), its tests under Wine on a virtual display, their
    # screenshots (import)
    icoutils xvfb imagemagick
    # The Windows build and its tests under Wine
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
