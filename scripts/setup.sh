#!/usr/bin/env bash
# Installs, on Debian 12, the packages that are missing.
#
#   scripts/setup.sh            what building and running the program needs
#                               (compilers, CMake, Ninja, Qt 6, libudev)
#   scripts/setup.sh --tests    that and what the tests add: GoogleTest,
#                               Google Benchmark, clang (fuzzing), Wine and
#                               MinGW-w64 (the Windows stage), can-utils and
#                               python-can (format checks), tshark (the
#                               protocol layers' oracle), fonts
#
# Runs `apt-get update` once, and only when something is missing.
set -euo pipefail

program_packages=(
  build-essential g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libudev-dev zlib1g-dev
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth
  fonts-noto-mono fonts-dejavu-core
  can-utils python3 python3-can python3-canmatrix tshark
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  zip unzip fonts-dejavu-core
  libz-mingw-w64-dev wireshark-common
)

packages=("${program_packages[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [--tests]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
