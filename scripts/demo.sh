#!/usr/bin/env bash
# The demo for newcomers: installs what building and running the program
# needs and is missing (Debian 12; the test tools are left to
# scripts/test.sh), builds, starts the simulated adapter and opens the monitor
# with the simulator's port already in the port box. Pick a rate, press OPEN
# and watch the Table and Trace pages. Without a display it captures five
# seconds of the simulator's traffic with kestrune-dump instead. The simulator
# is stopped at the end.
#
#   scripts/demo.sh            (BUILD_DIR=build/release by default)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/release}

bash scripts/setup.sh
# A fresh build folder is set up for the programs alone: the tests and
# benchmarks need packages that only scripts/test.sh installs. A folder that
# is configured already keeps its choices.
only_programs=()
if [ ! -f "$build/CMakeCache.txt" ]; then
  only_programs=(-DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${only_programs[@]}" >/dev/null
cmake --build "$build" --target KestruneCanMonitor kestrune-sim kestrune-dump
bin=$build/bin

# The demo's own settings folder, so the user's own settings stay untouched.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-demo.XXXXXX")
source scripts/sim.sh
trap 'stop_sim; rm -rf "$tmp"' EXIT
start_sim "$bin" "$tmp" demo
echo "demo: simulated adapter (kestrune-sim) on $port"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window."
  echo "demo: capturing 5 seconds of traffic with kestrune-dump instead..."
  "$bin/kestrune-dump" -t 5 -f text --dbc examples/kestrune-sim.dbc "$port" >"$tmp/capture.txt"
  head -n 20 "$tmp/capture.txt"
  echo "demo: $(wc -l <"$tmp/capture.txt") frames in 5 seconds, the first 20 of them above."
  echo "demo: done. On a desktop, scripts/demo.sh opens the window."
  exit 0
fi

mkdir -p "$tmp/KestruneCanMonitor"
# The simulator's DBC file is loaded, so the Table page shows its messages
# and signals at once.
printf '[General]\r\nPort=%s\r\n[Dbc]\r\nFile1=%s\r\n' "$port" "$PWD/examples/kestrune-sim.dbc" \
  >"$tmp/KestruneCanMonitor/KestruneCanMonitor.ini"
echo "demo: starting KestruneCanMonitor with $port in the port box and examples/kestrune-sim.dbc loaded."
echo "demo: press OPEN, and watch the Table and Trace pages (expand a line for its signals); close the window to end."
XDG_CONFIG_HOME="$tmp" "$bin/KestruneCanMonitor" &
gui_pid=$!
# Ctrl+C here, or a stop request to this script, closes the window the way its
# close button does; the script goes on once the window has shut down.
trap 'kill -TERM "$gui_pid" 2>/dev/null || true' INT TERM HUP
status=0
while kill -0 "$gui_pid" 2>/dev/null; do
  wait "$gui_pid" && status=0 || status=$?
done
exit "$status"
