#!/usr/bin/env bash
# Builds the Qt that the Windows build of the window needs, for machines
# without the prebuilt copy: qtbase 6.4.2 from Debian's own qt6-base source
# package (the version of the host tools moc, rcc and uic that the cross build
# uses), cross-built with Debian's MinGW-w64 (POSIX threads) as a set of
# release DLLs: Core, Gui, Widgets, Test, Concurrent, Xml; the windows,
# direct2d, offscreen and minimal platforms; the Windows Vista style. About 30
# minutes on two cores, 2 GB of disk while it builds, 80 MB installed.
#
#   scripts/build-qt-mingw.sh                   fetch, configure, build, install
#   scripts/build-qt-mingw.sh --configure-only  fetch and configure, then stop (a quick
#                                               check of the machine; with
#                                               KESTRUNE_QT_BUILD_DIR the build can go on later)
#   scripts/build-qt-mingw.sh --cached          only look: print the folder of a
#                                               finished earlier build, or exit 1
#
# Installs into ${XDG_CACHE_HOME:-~/.cache}/kestrune/qt6-mingw-6.4.2 (or
# KESTRUNE_QT_MINGW_CACHE) and prints that folder as its last line; a
# finished install there is reused at once. Needs, from Debian 12: mingw-w64,
# g++-mingw-w64-x86-64-posix, cmake, ninja-build, qt6-base-dev,
# qt6-base-dev-tools (scripts/setup.sh installs them) and the network.
#
# The source comes through apt-get source: from the system's own deb-src
# entries when it has one for qt6-base, else from a deb-src entry for
# bookworm main in a private, temporary apt configuration (nothing of the
# system's apt setup changes, no root needed); KESTRUNE_DEBIAN_MIRROR names
# the mirror for it (default http://deb.debian.org/debian).
#
# KESTRUNE_QT_BUILD_DIR keeps the source and the build there (default: a
# temporary folder, removed at the end). JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

version=6.4.2
prefix=${KESTRUNE_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrune/qt6-mingw-$version}
mirror=${KESTRUNE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${JOBS:-$(nproc)}
configure_only=false
cached_only=false
case ${1:-} in
  --configure-only) configure_only=true ;;
  --cached) cached_only=true ;;
  "") ;;
  *)
    echo "usage: scripts/build-qt-mingw.sh [--configure-only | --cached]" >&2
    exit 2
    ;;
esac

say() { printf 'build-qt-mingw: %s\n' "$*" >&2; }
fail() {
  say "$*"
  exit 1
}

if [ -f "$prefix/.kestrune-complete" ] && [ -f "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  say "already built"
  echo "$prefix"
  exit 0
fi
$cached_only && exit 1

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres \
  x86_64-w64-mingw32-strip cmake ninja apt-get tar; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs what is needed)"
done
[ -x /usr/lib/qt6/libexec/moc ] || fail "Qt's host tools are missing (Debian packages qt6-base-dev, qt6-base-dev-tools)"
# The source of the host tools' own version: Qt's build insists on equal versions.
debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) || fail "qt6-base-dev is not installed"
case $debian_version in
  "$version"+*) ;;
  *) fail "the host's Qt is $debian_version, not $version" ;;
esac

if [ -n "${KESTRUNE_QT_BUILD_DIR:-}" ]; then
  work=$KESTRUNE_QT_BUILD_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/qt-mingw.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
say "working in $work, installing into $prefix"

# --- the source ---------------------------------------------------------------
orig=qt6-base_$version+dfsg.orig.tar.xz
if [ ! -f "$orig" ]; then
  say "fetching Debian's qt6-base $debian_version source"
  if ! apt-get source --download-only "qt6-base=$debian_version" >apt-source.log 2>&1; then
    say "the system's apt has no deb-src entry for it: using a private one for bookworm main at $mirror"
    mkdir -p apt/lists/partial apt/cache/archives/partial
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" >apt/sources.list
    apt_private=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/none"
      -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "Debug::NoLocking=1")
    apt-get "${apt_private[@]}" update >>apt-source.log 2>&1 || fail "apt-get update failed (see $work/apt-source.log)"
    apt-get "${apt_private[@]}" source --download-only "qt6-base=$debian_version" >>apt-source.log 2>&1 ||
      fail "apt-get source failed (see $work/apt-source.log)"
  fi
  [ -f "$orig" ] || fail "apt-get source brought no $orig"
fi
src=qtbase-everywhere-src-$version
if [ ! -d "$src" ]; then
  say "unpacking $orig"
  tar -xJf "$orig"
fi
# Debian's source leaves out src/3rdparty/wintab, hence -no-feature-tabletevent.

# --- the tool chain: Debian's MinGW-w64, POSIX threads --------------------------
cat >mingw-posix.cmake <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC

# --- configure, build, install --------------------------------------------------
mkdir -p build
cd build
if [ ! -f build.ninja ]; then
  say "configuring"
  "../$src/configure" -release -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu \
    -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-tabletevent \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-doubleconversion \
    -- -DCMAKE_TOOLCHAIN_FILE="$work/mingw-posix.cmake" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    >configure.log 2>&1 || fail "configure failed (see $work/build/configure.log)"
fi
if $configure_only; then
  say "configured in $work/build; stopping there as asked"
  exit 0
fi
say "building with $jobs jobs (about 30 minutes on two cores)"
cmake --build . --parallel "$jobs" >build.log 2>&1 || fail "the build failed (see $work/build/build.log)"
rm -rf "$prefix"
cmake --install . >install.log 2>&1 || fail "installing failed (see $work/build/install.log)"
rm -rf "$prefix/doc"
find "$prefix" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-debug {} +
touch "$prefix/.kestrune-complete"
say "done"
echo "$prefix"
