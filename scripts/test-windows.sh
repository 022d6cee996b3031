#!/usr/bin/env bash
# The Windows build under Wine: cross-builds the core, kestrune-dump.exe and the
# test programs with MinGW-w64 into build/win, makes a fresh Wine prefix, runs
# every test program under Wine, then runs kestrune-dump.exe against the
# simulated adapter (running natively, its pseudo-terminal mapped into the
# prefix as a COM port) and compares what it prints with the Linux build's
# kestrune-dump on the same kind of run. Fails on the first difference.
#
#   scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
win=$root/build/win
host=$root/build/winhost
e2e=$win/e2e

stage() { printf '\n-- %s\n' "$*"; }
fail() {
  printf 'test-windows: %s\n' "$*" >&2
  exit 1
}

stage "cross build (MinGW-w64) into build/win"
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_GUI=OFF -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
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
rm -rf "$WINEPREFIX" "$e2e"
mkdir -p "$e2e"
sim_pids=()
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
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
# The device-change watcher needs a top-level window; without an X display
# Wine makes one only with its null graphics driver. The desktop process
# picks its driver when it starts, so the prefix starts again after this.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 ||
  fail "cannot select Wine's null graphics driver"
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

stage "Windows build: all checks passed"
