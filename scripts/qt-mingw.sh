# Sourced by scripts/test-windows.sh and scripts/package-windows.sh: finds the
# Qt for MinGW-w64 that the Windows build of the window needs and configures
# the cross build in build/win against it.
#
# Where the Qt comes from, first match:
#   KESTRUNE_QT_MINGW_DIR      a Qt prefix (unpacked or installed) to use as it is
#   KESTRUNE_QT_MINGW_TARBALL  the prebuilt Qt, unpacked into build/win/qt6-mingw
#                              (default: ../shared/qt6-mingw/qt6-mingw-6.4.2-x86_64.tar.xz
#                              beside the repository, where CI keeps it)
#   scripts/build-qt-mingw.sh  otherwise: builds it from Debian's source into a
#                              cache folder, once (about 30 minutes on two cores)
#
# Needs: root (the repository), fail (prints and exits).

QT_MINGW_VERSION=6.4.2

# Sets QT_MINGW to the Qt prefix. With --no-build a Qt that is not there yet
# (neither named, nor beside the repository, nor built earlier) is not built:
# QT_MINGW is then empty and the function returns 1.
find_qt_mingw() {
  local build=true
  [ "${1:-}" = --no-build ] && build=false
  if [ -n "${KESTRUNE_QT_MINGW_DIR:-}" ]; then
    QT_MINGW=$KESTRUNE_QT_MINGW_DIR
  else
    local tarball=${KESTRUNE_QT_MINGW_TARBALL:-$root/../shared/qt6-mingw/qt6-mingw-$QT_MINGW_VERSION-x86_64.tar.xz}
    if [ -f "$tarball" ]; then
      QT_MINGW=$root/build/win/qt6-mingw
      # Unpacked again only when the tarball is another one.
      local stamp
      stamp="$(realpath "$tarball") $(stat -c '%s %Y' "$tarball")"
      if [ "$(cat "$QT_MINGW/.unpacked-from" 2>/dev/null)" != "$stamp" ]; then
        echo "qt-mingw: unpacking $tarball"
        rm -rf "$QT_MINGW" "$QT_MINGW.tmp"
        mkdir -p "$QT_MINGW.tmp"
        tar -xJf "$tarball" -C "$QT_MINGW.tmp" || fail "cannot unpack $tarball"
        mv "$QT_MINGW.tmp/qt6-mingw" "$QT_MINGW" || fail "$tarball holds no qt6-mingw folder"
        rmdir "$QT_MINGW.tmp"
        echo "$stamp" >"$QT_MINGW/.unpacked-from"
      fi
    elif ! $build; then
      if ! QT_MINGW=$(bash "$root/scripts/build-qt-mingw.sh" --cached 2>/dev/null | tail -n 1); then
        QT_MINGW=
        return 1
      fi
    else
      echo "qt-mingw: no prebuilt Qt at $tarball: building it (or reusing an earlier build)"
      QT_MINGW=$(bash "$root/scripts/build-qt-mingw.sh" | tail -n 1) || fail "building Qt for MinGW failed"
    fi
  fi
  [ -f "$QT_MINGW/lib/cmake/Qt6/qt.toolchain.cmake" ] || fail "no Qt for MinGW at $QT_MINGW"
  echo "qt-mingw: $QT_MINGW"
}

# Configures build/win: the cross build of everything, the window included,
# through Qt's tool-chain file, which loads ours after it; without a Qt
# (QT_MINGW empty), everything but the window, through ours alone.
configure_win() {
  local dir=$root/build/win
  local toolchain=${QT_MINGW:-}/lib/cmake/Qt6/qt.toolchain.cmake
  local qt=(-DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DKESTRUNE_BUILD_GUI=ON)
  if [ -z "${QT_MINGW:-}" ]; then
    toolchain=$root/cmake/mingw-w64-x86_64.cmake
    qt=(-DKESTRUNE_BUILD_GUI=OFF)
  fi
  # A tool-chain file counts only when a build folder is first configured: a
  # folder configured without this one (an earlier stage, another Qt) starts
  # over.
  if [ -f "$dir/CMakeCache.txt" ] &&
    ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${qt[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_BENCH=OFF >/dev/null ||
    fail "configuring the cross build failed"
}
