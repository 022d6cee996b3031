#!/usr/bin/env bash
# Makes the Windows package: build/win/KestruneCanMonitor-<version>-win64.zip,
# one folder holding KestruneCanMonitor.exe, the command-line tools, the Qt
# DLLs and plugins they need, the MinGW runtime DLLs and a README.txt. Unzipped
# anywhere on a 64-bit Windows (or into a Wine prefix), it runs as it is.
#
#   scripts/package-windows.sh
#
# Cross-builds with MinGW-w64 into build/win (configuring it first, against
# the Qt for MinGW that scripts/qt-mingw.sh finds, when it is new), installs the
# package's folder with `cmake --install` and zips it. Prints the zip's path
# as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win=$root/build/win

fail() {
  printf 'package-windows: %s\n' "$*" >&2
  exit 1
}

# shellcheck source=scripts/qt-mingw.sh
. "$root/scripts/qt-mingw.sh"
if [ ! -f "$win/build.ninja" ]; then
  find_qt_mingw
  configure_win
fi
cmake --build "$win" -j "$(nproc)" --target kestrune-package-programs >/dev/null ||
  fail "building the programs failed"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $win/CMakeCache.txt"
name=KestruneCanMonitor-$version-win64
staging=$win/package
zip=$win/$name.zip
rm -rf "$staging" "$zip"
cmake --install "$win" --prefix "$staging/$name" --strip >/dev/null || fail "installing into $staging failed"
# The MinGW runtime DLLs come with their debugging information (libstdc++
# alone is 20 MB of it); Qt's were stripped when it was built.
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$win/CMakeCache.txt")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  "${strip:-x86_64-w64-mingw32-strip}" --strip-debug "$staging/$name/$dll" || fail "cannot strip $dll"
done
(cd "$staging" && zip -q -r -X "$zip" "$name") || fail "cannot write $zip"
echo "package-windows: $(unzip -Z1 "$zip" | grep -vc '/$') files, $(du -k "$zip" | cut -f1) KiB"
echo "$zip"
