#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
          libopenimageio-dev libcli11-dev libavformat-dev libavcodec-dev libswscale-dev
          libavutil-dev libimath-dev ffmpeg)
win32=0
if [[ "${1:-}" == "--win32" ]]; then
  # The 32-bit Windows build and its test leg: the MinGW-w64 toolchain (posix thread model),
  # Debian's googletest sources built with it, and wine with its 32-bit loader to run the
  # programs; wine32 lives in the i386 architecture.
  win32=1
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest
             wine wine32:i386)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
if [[ $win32 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
