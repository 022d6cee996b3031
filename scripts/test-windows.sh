#!/usr/bin/env bash
# The Windows build under Wine: cross-builds everything, the window included,
# with MinGW-w64 against a Qt for MinGW (scripts/qt-mingw.sh finds or makes
# it) into build/win, makes a fresh Wine prefix, runs every test program under
# Wine (the window's on Qt's offscreen platform), then runs kestrune-dump.exe
# against the simulated adapter (running natively, its pseudo-terminal mapped
# into the prefix as a COM port) and compares what it prints with the Linux
# build's kestrune-dump on the same kind of run. Last it makes the Windows
# package (scripts/package-windows.sh), unzips it into a second fresh prefix
# with nothing else in it, and drives the real window from there on a virtual
# X display (Xvfb) against the simulated adapter on COM5. Fails on the first
# difference.
#
#   scripts/test-windows.sh
#
# KESTRUNE_QT_MINGW_TARBALL or KESTRUNE_QT_MINGW_DIR choose the Qt (see
# scripts/qt-mingw.sh). Without either, and with no Qt beside the repository
# or built earlier by scripts/build-qt-mingw.sh, the stage does everything
# but the window (the core, the tools and their tests), says in one line that
# the window's part was skipped and how to get it, and passes: building Qt
# takes half an hour, which a test run should not start on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
win=$root/build/win
host=$root/build/winhost
e2e=$win/e2e
started=$SECONDS

stage() { printf '\n-- %s (%ss)\n' "$*" "$((SECONDS - started))"; }
fail() {
  printf 'test-windows: %s\n' "$*" >&2
  exit 1
}

stage "Qt for MinGW"
# shellcheck source=scripts/qt-mingw.sh
. "$root/scripts/qt-mingw.sh"
with_window=true
if ! find_qt_mingw --no-build; then
  with_window=false
  echo "qt-mingw: none here: the window stays out of this stage"
fi
window_skipped="the window's Windows stage was skipped: no Qt for MinGW (set KESTRUNE_QT_MINGW_TARBALL to \
qt6-mingw-$QT_MINGW_VERSION-x86_64.tar.xz, or run scripts/build-qt-mingw.sh once, about 30 minutes on two cores)"

stage "cross build (MinGW-w64) into build/win"
configure_win
cmake --build "$win" -j "$jobs"

stage "native simulator and capture tool for comparison (build/winhost)"
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_GUI=OFF \
  -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
cmake --build "$host" -j "$jobs" --target kestrune-sim kestrune-dump
sim=$host/bin/kestrune-sim
dump_linux=$host/bin/kestrune-dump
dump_win=$win/bin/kestrune-dump.exe

stage "fresh Wine prefix"
export WINEPREFIX=$win/wineprefix
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko: nothing here needs them, and their installers would be
# fetched or prompted for.
export WINEDLLOVERRIDES="mscoree,mshtml="
app_prefix=$win/wineprefix-package
rm -rf "$WINEPREFIX" "$app_prefix" "$e2e"
mkdir -p "$e2e"
sim_pids=()
xvfb_pid=
stop_all_sims() {
  local pid
  for pid in "${sim_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  sim_pids=()
}
cleanup() {
  stop_all_sims
  wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$app_prefix wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
# The device-change watcher needs a top-level window; without an X display
# Wine makes one only with its null graphics driver. The desktop process
# picks its driver when it starts, so the prefix starts again after this.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 ||
  fail "cannot select Wine's null graphics driver"
# Wine hands no QT_* variable of the Unix environment to Windows programs, so
# the window's tests get theirs from the prefix's environment: test results
# on standard output (without a console Qt Test writes them to the debugger
# instead), and fonts for the offscreen platform (Qt finds none of its own
# there).
fonts=/usr/share/fonts/truetype/dejavu
[ -f "$fonts/DejaVuSansMono.ttf" ] || fail "no DejaVu fonts in $fonts (Debian package fonts-dejavu-core)"
wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1 &&
  wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d "$(winepath -w "$fonts")" /f >/dev/null 2>&1 ||
  fail "cannot set the test programs' environment"
wineserver -k >/dev/null 2>&1 || true
wineserver -w
# Then one server for the rest of the run: the COM links made below stay as
# they are (the mount manager rewrites them only when a server starts).
wineserver -p >/dev/null 2>&1 || fail "cannot start wineserver"
wineboot >/dev/null 2>&1 || fail "wineboot failed"
dosdevices=$WINEPREFIX/dosdevices

# start_sim NAME LINK [SIM OPTIONS...]: starts a simulator whose output goes to
# $e2e/NAME.sim; LINK is a path for its port link, or "" for none. Sets
# SIM_PID and SIM_PORT (the pseudo-terminal).
start_sim() {
  local name=$1 link=$2
  shift 2
  local args=("$@")
  [ -n "$link" ] && args+=(--link "$link")
  "$sim" "${args[@]}" >"$e2e/$name.sim" 2>"$e2e/$name.simerr" &
  SIM_PID=$!
  sim_pids+=("$SIM_PID")
  local i
  for i in $(seq 100); do
    [ -s "$e2e/$name.sim" ] && break
    sleep 0.05
  done
  SIM_PORT=$(head -n 1 "$e2e/$name.sim")
  [ -n "$SIM_PORT" ] || fail "simulator $name did not start: $(cat "$e2e/$name.simerr")"
}
stop_sim() {
  kill -TERM "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  local pid rest=()
  for pid in "${sim_pids[@]}"; do
    [ "$pid" = "$SIM_PID" ] || rest+=("$pid")
  done
  sim_pids=("${rest[@]}")
}

stage "test programs under Wine"
start_sim com5 "$dosdevices/com5" --ack-delay 20
start_sim com6 "$dosdevices/com6" --ack none --idle
start_sim com7 "$dosdevices/com7" --idle
# Now and then Wine fails to start a program in a fresh prefix: it exits at
# once, printing nothing, before any of our code runs (seen twice in some
# dozens of runs, never reproduced alone). So a failing program gets one more
# run here and fails the stage only when it fails twice; the first failure's
# output is still printed. The native stages retry nothing.
KESTRUNE_SIM_COM=COM5 KESTRUNE_SIM_COM_SILENT=COM6 KESTRUNE_SIM_COM_IDLE=COM7 \
  ctest --test-dir "$win" -j "$jobs" --output-on-failure --repeat until-pass:2
stop_all_sims

# What is compared: trace lines without their tick stamp, log lines with the
# measured times of a failed wait blanked, and the reader thread's start and
# finish lines counted instead of placed (they race with the init command's
# line and, after a failed start, with "** Stop"). Windows text output ends
# lines with CR LF.
normal_out() { tr -d '\r' <"$1" | sed -E 's/^ts: [0-9]+  //'; }
normal_err() {
  local reader='^\*\* TKestruneThreadRead (start|finish)$'
  tr -d '\r' <"$1" | grep -E "$reader" | sort || true
  tr -d '\r' <"$1" | grep -Ev "$reader" |
    sed -E 's/^(Wait event frame got failed! Res = [0-9]+, t = )[0-9]+$/\1T/; s/^t1 = [0-9]+, t2 = [0-9]+$/t1 = T1, t2 = T2/'
}

# run_pair NAME "SIM OPTIONS" "DUMP OPTIONS": the same run against a fresh
# simulator each, once with the Linux kestrune-dump on the pseudo-terminal and
# once with kestrune-dump.exe on COM5; compares exit status, frames and log.
run_pair() {
  local name=$1 simopts=$2 dumpopts=$3 rc_linux=0 rc_win=0
  # shellcheck disable=SC2086
  start_sim "$name-linux" "" $simopts
  # shellcheck disable=SC2086
  "$dump_linux" $dumpopts "$SIM_PORT" >"$e2e/$name-linux.out" 2>"$e2e/$name-linux.err" || rc_linux=$?
  stop_sim
  # shellcheck disable=SC2086
  start_sim "$name-win" "$dosdevices/com5" $simopts
  # shellcheck disable=SC2086
  wine "$dump_win" $dumpopts COM5 >"$e2e/$name-win.out" 2>"$e2e/$name-win.err" || rc_win=$?
  stop_sim
  [ "$rc_linux" = "$rc_win" ] || fail "$name: exit status $rc_win under Wine, $rc_linux on Linux"
  diff <(normal_out "$e2e/$name-linux.out") <(normal_out "$e2e/$name-win.out") >"$e2e/$name.outdiff" ||
    fail "$name: frames differ (see $e2e/$name.outdiff)"
  diff <(normal_err "$e2e/$name-linux.err") <(normal_err "$e2e/$name-win.err") >"$e2e/$name.errdiff" ||
    fail "$name: log lines differ (see $e2e/$name.errdiff)"
  echo "$name: exit status $rc_win, $(wc -l <"$e2e/$name-win.out") frames, $(wc -l <"$e2e/$name-win.err") log lines: same as on Linux"
  LAST_RC=$rc_win
}

stage "kestrune-dump.exe against the simulated adapter, compared with the Linux build"
run_pair flood "--flood 5000 --ack-delay 20" "-l -n 5000 -t 60"
[ "$LAST_RC" = 0 ] || fail "flood: exit status $LAST_RC"
[ "$(normal_out "$e2e/flood-win.out" | wc -l)" = 5000 ] || fail "flood: not 5000 frames"
run_pair flood-garbage "--flood 2000 --garbage --ack-delay 20" "-l -n 2000 -t 60"
run_pair rate-unacknowledged "--ack init --flood 300 --ack-delay 20" "-l -r 500000 -n 300 -t 60"
grep -q '^Wait event frame got failed! Res = 258' "$e2e/rate-unacknowledged-win.err" ||
  fail "rate-unacknowledged: no wait-failure line"
run_pair silent "--ack none --idle" "-l -t 5"
[ "$LAST_RC" = 3 ] || fail "silent: exit status $LAST_RC, not 3"

stage "a missing port"
rm -f "$dosdevices/com9"
rc=0
wine "$dump_win" COM9 >"$e2e/missing-win.out" 2>"$e2e/missing-win.err" || rc=$?
[ "$rc" = 1 ] || fail "missing port: exit status $rc, not 1"
# The message, then the system's own text for the code (each system words it
# its own way), then the same hint.
expected=$'Opening port is failed!\nPort: COM9, ErrorCode: 2'
hint='No such port: is the adapter plugged in?'
is_missing_message() {
  local text
  text=$(tr -d '\r' <"$1")
  [ "$(sed -n 1,2p <<<"$text")" = "$expected" ] && [ -n "$(sed -n 3p <<<"$text")" ] &&
    [ "$(sed -n 4p <<<"$text")" = "$hint" ] && [ "$(wc -l <<<"$text")" = 4 ]
}
is_missing_message "$e2e/missing-win.err" || fail "missing port: printed $(cat -A "$e2e/missing-win.err")"
rc=0
"$dump_linux" COM9 >"$e2e/missing-linux.out" 2>"$e2e/missing-linux.err" || rc=$?
[ "$rc" = 1 ] && is_missing_message "$e2e/missing-linux.err" ||
  fail "missing port: the Linux build says $(cat "$e2e/missing-linux.err") ($rc)"
echo "missing port: exit status 1, \"Opening port is failed!\\rPort: COM9, ErrorCode: 2\", the system's text and the hint, as on Linux"

stage "an adapter unplugged during the capture"
# The line hangs up after a second: the read errors of the gone port end the
# capture with status 6 and "Line lost: COM5" well before -t would, without
# the reader spinning meanwhile.
TIMEFORMAT='%U %S %R'
start_sim hangup "$dosdevices/com5" --hangup-after 1
cpu=$({ time {
  rc=0
  wine "$dump_win" -l -t 10 COM5 >"$e2e/hangup-win.out" 2>"$e2e/hangup-win.err" || rc=$?
  echo "$rc" >"$e2e/hangup-win.rc"
}; } 2>&1)
stop_sim
rc=$(cat "$e2e/hangup-win.rc")
[ "$rc" = 6 ] || fail "hang-up: exit status $rc, not 6"
read -r user sys real <<<"$cpu"
awk -v u="$user" -v s="$sys" 'BEGIN { exit !(u + s < 0.6) }' ||
  fail "hang-up: the capture used ${user}s user and ${sys}s system CPU"
awk -v r="$real" 'BEGIN { exit !(r < 6) }' || fail "hang-up: the loss took until ${real}s"
[ -s "$e2e/hangup-win.out" ] || fail "hang-up: no frame before the hang-up"
tr -d '\r' <"$e2e/hangup-win.err" | grep -qx 'Line lost: COM5' || fail "hang-up: no 'Line lost: COM5'"
tail -n 2 "$e2e/hangup-win.err" | tr -d '\r' | diff - <(printf '** Stop\n** TKestruneThreadRead finish\n') >/dev/null ||
  fail "hang-up: the log does not end with the stop"
echo "hang-up: exit status 6 after ${real}s, $(wc -l <"$e2e/hangup-win.out") frames, ${user}s user + ${sys}s system CPU"

if ! $with_window; then
  stage "Windows build: all checks passed but the window's"
  echo "test-windows: $window_skipped"
  exit 0
fi

stage "the Windows package"
zip=$(bash "$root/scripts/package-windows.sh" | tail -n 1)
[ -f "$zip" ] || fail "scripts/package-windows.sh made no zip"

stage "the packaged window under Wine on a virtual display, from a fresh prefix"
# A prefix that holds nothing but the unzipped package, the way a user gets
# it: a DLL or plugin missing from the zip keeps the window from starting.
wineserver -k >/dev/null 2>&1 || true
export WINEPREFIX=$app_prefix
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$e2e/xvfb.display" 2>"$e2e/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$e2e/xvfb.display" ] && break
  sleep 0.05
done
[ -s "$e2e/xvfb.display" ] || fail "Xvfb did not start: $(cat "$e2e/xvfb.err")"
export DISPLAY=:$(head -n 1 "$e2e/xvfb.display")
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
# As above: one server for the rest of the run, so the COM link stays.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p >/dev/null 2>&1 || fail "cannot start wineserver"
wineboot >/dev/null 2>&1 || fail "wineboot failed"
dosdevices=$WINEPREFIX/dosdevices
unzip -q "$zip" -d "$WINEPREFIX/drive_c" || fail "cannot unzip $zip"
app=$WINEPREFIX/drive_c/$(basename "$zip" .zip)
ini=$app/KestruneCanMonitor.ini
[ ! -e "$ini" ] || fail "the package holds a settings file"
title=KestruneCanMonitor
probe() { wine "$win/bin/kestrune-window-probe.exe" "$@" | tr -d '\r'; }

# start_window NAME: the packaged program, started from its folder.
start_window() {
  (cd "$app" && exec wine ./KestruneCanMonitor.exe >"$e2e/$1.out" 2>&1) &
  WINDOW_PID=$!
  local geometry
  geometry=$(probe wait "$title" 60) ||
    fail "$1: the window did not show within 60 s (a DLL or plugin missing from the package?): $(cat "$e2e/$1.out")"
  read -r WINDOW_X WINDOW_Y WINDOW_WIDTH WINDOW_HEIGHT _ <<<"$geometry"
  [ "$WINDOW_X" -ge 0 ] && [ "$WINDOW_Y" -ge 0 ] || fail "$1: the window's client area starts off the screen, at $WINDOW_X,$WINDOW_Y"
}
# sim_lines_after N NAME: waits until the simulator's output file has more
# than N lines; prints what follows line N.
sim_lines_after() {
  local n=$1 file=$e2e/$2.sim
  for _ in $(seq 200); do
    [ "$(wc -l <"$file")" -gt "$n" ] && break
    sleep 0.1
  done
  sleep 0.5  # the set-rate command follows the init command's acknowledgement
  tail -n +"$((n + 1))" "$file"
}
no_error_box() {
  if probe wait "$title - Error!" 0 >/dev/null 2>&1; then fail "$1: the window shows an error box"; fi
}
# The Table page's lines: left of its button panel, below its header.
grab_table() { probe grab "$title" "$1" 200 70 "$((WINDOW_WIDTH - 325))" "$((WINDOW_HEIGHT - 85))"; }
# list_height: opens the port box's list (Alt+Down), prints the height of
# the list's window (0 when no list opens: the box has no entries), closes it.
list_height() {
  probe keys "$title" alt+down
  sleep 0.5
  probe popups "$title" | awk '$4 > m { m = $4 } END { print m + 0 }'
  probe keys "$title" escape
  sleep 0.3
}

start_sim window "$dosdevices/com5" --commands
start_window first
echo "the window shows ${WINDOW_WIDTH}x${WINDOW_HEIGHT}"
# Every DLL and plugin from the package's folder, none from elsewhere.
probe modules "$title" >"$e2e/modules"
winapp=$(winepath -w "$app" | tr -d '\r')
for module in KestruneCanMonitor.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll \
  libwinpthread-1.dll 'platforms\qwindows.dll' 'styles\qwindowsvistastyle.dll' 'imageformats\qico.dll'; do
  grep -qixF "$winapp\\$module" "$e2e/modules" || fail "the window did not load $module from the package (see $e2e/modules)"
done
if grep -ivF "$winapp\\" "$e2e/modules" | grep -iE 'qt6|mingw|libstdc|libgcc|winpthread' >/dev/null; then
  fail "the window loaded Qt or MinGW DLLs from outside the package (see $e2e/modules)"
fi
echo "modules: the program, Qt, its platform, style and image plugins and the MinGW runtime, all from the package"

# Hot-plug: a port of the ports class registered in the prefix and announced
# the way Windows announces it (WM_DEVICECHANGE to every top-level window)
# appears in the port box's list; its removal takes it out again.
empty=$(list_height)
probe add-port COM8 >/dev/null || fail "cannot register a port in the prefix"
probe device-change arrival COM8
sleep 1
one=$(list_height)
probe remove-port COM8 >/dev/null || fail "cannot remove the registered port"
probe device-change removal COM8
sleep 1
again=$(list_height)
[ "$one" -gt "$empty" ] && [ "$again" -lt "$one" ] ||
  fail "hot-plug: the port list's height went $empty, $one, $again pixels (arrival, then removal)"
echo "hot-plug: the port list grew from $empty to $one pixels when COM8 arrived, went back to $again when it left"

# A port that is not there: the error box, modal, over the window; Enter
# closes it and the window goes on.
probe keys "$title" C O M 9 tab tab space
probe wait "$title - Error!" 10 >/dev/null || fail "OPEN on a missing COM9 showed no error box"
probe grab "$title - Error!" "$e2e/error-box.ppm"
probe keys "$title - Error!" enter
sleep 0.5
no_error_box "the error box's Enter"
echo "OPEN on a missing port: the error box came and went with Enter"

# OPEN: the port typed into the box (back from the button, the box's text
# selected), the button reached with the keyboard.
grab_table "$e2e/table-closed.ppm"
probe keys "$title" shift+tab shift+tab C O M 5 tab tab space
commands=$(sim_lines_after 1 window)
[ "$commands" = $'init\nset-rate 250000' ] || fail "OPEN: the adapter got \"$commands\", not init and set-rate 250000"
no_error_box OPEN
sleep 2
grab_table "$e2e/table-open1.ppm"
sleep 1.5
grab_table "$e2e/table-open2.ppm"
! cmp -s "$e2e/table-closed.ppm" "$e2e/table-open1.ppm" || fail "the Table page shows no frames after OPEN"
! cmp -s "$e2e/table-open1.ppm" "$e2e/table-open2.ppm" || fail "the Table page stopped changing with live traffic"
echo "OPEN: init and set-rate 250000 reached the adapter on COM5; the Table page fills and keeps changing"

# The settings file holds the designed sections first, exactly as designed
# (port COM5 and the given rate); after them only the window's own sections
# (its place, folders, view choices), keys and values.
settings_as_designed() {
  local settings designed
  settings=$(cat "$ini")
  designed=$'[General]\r\nPort=COM5\r\n[CanSettings]\r\nRate='"$1"$'\r'
  [ "${settings#"$designed"}" != "$settings" ] || return 1
  ! printf '%s\n' "${settings#"$designed"}" | tr -d '\r' |
    grep -q -v -E '^$|^\[(Window|Folders|View|TableColumns|Connection)\]$|^[A-Za-z0-9]+=.*$'
}

# The close box's message: the window saves its settings beside the
# program and ends.
code=$(probe close "$title" 30) || fail "the window did not end within 30 s of WM_CLOSE"
[ "$code" = 0 ] || fail "the window ended with exit code $code"
wait "$WINDOW_PID" || true
settings_as_designed 250000 || fail "settings file after closing: $(cat -A "$ini")"
echo "close: exit code 0, settings written beside the program: Port=COM5, Rate=250000"

# The end of a Windows session (logoff, shutdown) while connected: the
# window saves its settings before the system ends the process. A rate in
# hexadecimal comes back in decimal: proof of the save.
printf '[General]\r\nPort=COM5\r\n[CanSettings]\r\nRate=0x1E848\r\n' >"$ini"
lines=$(wc -l <"$e2e/window.sim")
start_window second
probe keys "$title" tab tab space
commands=$(sim_lines_after "$lines" window)
[ "$commands" = $'init\nset-rate 125000' ] || fail "second OPEN: the adapter got \"$commands\""
wineboot -e >/dev/null 2>&1 || fail "ending the session failed"
{ wait "$WINDOW_PID"; } 2>/dev/null || true  # ended by the system at the session end: killed
settings_as_designed 125000 || fail "settings file after the end of the session: $(cat -A "$ini")"
echo "end of session while open: settings saved (Port=COM5, Rate=125000 from 0x1E848)"
stop_all_sims

# Windows scaled to 150 % (144 dots per inch, which the desktop takes when it
# starts): the window keeps its layout, one and a half times as large.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
  fail "cannot set the prefix's DPI"
wineserver -k >/dev/null 2>&1 || true
wineserver -w
start_window scaled
[ "$WINDOW_WIDTH" = 1392 ] && [ "$WINDOW_HEIGHT" = 720 ] ||
  fail "at 150 %: the window's client area is ${WINDOW_WIDTH}x${WINDOW_HEIGHT}, not 1392x720"
probe grab "$title" "$e2e/scaled.ppm"
code=$(probe close "$title" 30) || fail "at 150 %: the window did not end within 30 s of WM_CLOSE"
wait "$WINDOW_PID" || true
echo "at 150 %: client area ${WINDOW_WIDTH}x${WINDOW_HEIGHT} at $WINDOW_X,$WINDOW_Y; closed with exit code $code"

stage "Windows build: all checks passed"
