#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks use, when any is
# missing.  Runs as root, or through sudo.
#
#   scripts/install-deps.sh               the native build, its tests and the benchmarks
#   scripts/install-deps.sh --win32       the 32-bit Windows build and its test leg under wine
#   scripts/install-deps.sh --fresh-check what make fresh-check needs on this machine
#   scripts/install-deps.sh --fuzz        the native build and make fuzz (clang's libFuzzer)
#   scripts/install-deps.sh --farm        the native build and make test-farm: a Slurm cluster
#
# Every package is named here: apt installs without recommended packages, so nothing that the
# build or a test runs may come in as a mere recommendation (make fresh-check proves the list
# on a pristine root).
set -euo pipefail

usage() {
  echo "usage: $0 [--win32] [--fresh-check] [--fuzz] [--farm]" >&2
  exit 2
}

# The native build: the toolchain and generator, the resource generator (python3), OpenImageIO
# with its command-line tools (its CMake package checks that they exist), CLI11, nlohmann-json
# (settings files), FFmpeg's libraries and Imath (half floats) for video, ISA-L and libdeflate
# (the PNG codec's deflate); the tests: libpng (PNG files read back by its own reader),
# GoogleTest, objcopy (binutils) to strip a module's resource section, and the ffmpeg program
# for video fixtures, and libFuzzer's FuzzedDataProvider.h (libclang-rt-14-dev) to replay the
# fuzz targets' inputs, GNU parallel for the render-farm recipe's test; the benchmarks: Google
# Benchmark, and OpenImageIO's Python bindings with NumPy for the PNG encoder's measurements.
# `huesift serve` adds cpp-httplib (its HTTP server); its browser tests run the page in
# chromium, driven from node (below). help2man makes the man page from the program's --help.
native=(make cmake ninja-build g++ binutils pkg-config python3 libopenimageio-dev
        openimageio-tools libcli11-dev nlohmann-json3-dev libavformat-dev libavcodec-dev
        libswscale-dev libavutil-dev libimath-dev libisal-dev libdeflate-dev libpng-dev ffmpeg
        libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev parallel
        python3-openimageio python3-numpy
        libcpp-httplib-dev chromium help2man)
# The browser tests' driver (tests/serve/package.json) runs on node and comes in through npm.
# A node that brings its own npm (another vendor's nodejs package, which conflicts with
# Debian's npm) serves as well, so these two are only installed when either command is missing.
node_tools=(nodejs npm)
# The Windows leg adds the MinGW-w64 toolchain (posix thread model), Debian's googletest
# sources built with it, and wine with its 32-bit loader to run the programs; wine32 lives in
# the i386 architecture.
windows=(g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine
         wine32:i386)
# make fuzz builds with clang and its libFuzzer and sanitizer runtimes; llvm-14 brings
# llvm-profdata and llvm-cov for the coverage report.
fuzz=(clang-14 libclang-rt-14-dev llvm-14)
# make test-farm runs a Slurm cluster (controller, node daemons and the commands) authenticated
# by munge, each host in a network namespace (iproute2's ip, util-linux's nsenter), and holds
# a chunk mid-way with strace.
farm=(slurm-wlm munge iproute2 util-linux strace)
# make fresh-check bootstraps a pristine Debian root from this machine's own apt sources.
fresh_check=(debootstrap debian-archive-keyring)

packages=()
win32=0
[[ $# -eq 0 ]] && packages=("${native[@]}")
native_requested() { [[ " ${packages[*]} " == *" chromium "* ]]; }
for arg in "$@"; do
  case "$arg" in
    --win32)
      win32=1
      packages+=("${native[@]}" "${windows[@]}")
      ;;
    --fresh-check) packages+=("${fresh_check[@]}") ;;
    --fuzz) packages+=("${native[@]}" "${fuzz[@]}") ;;
    --farm) packages+=("${native[@]}" "${farm[@]}") ;;
    *) usage ;;
  esac
done

if native_requested && ! { command -v node && command -v npm; } >/dev/null; then
  packages+=("${node_tools[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: installing packages needs root: run it as root or install sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi
if [[ $win32 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
