#!/usr/bin/env bash
# Renders the main window with live traffic from the simulated adapter to
# docs/screenshot.png (the Table page, shown in the README) and
# docs/screenshot-trace.png (the Trace page). Needs no display: the window is
# drawn on Qt's offscreen platform.
#
#   scripts/screenshot.sh            (BUILD_DIR=build/release by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kestrune-screenshot kestrune-sim

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-shot.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$build/bin/kestrune-sim" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(head -n 1 "$tmp/sim.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "screenshot: the simulated adapter did not start" >&2
  cat "$tmp/sim.err" >&2
  exit 1
fi

mkdir -p docs
# The settings file of this run goes to the temporary folder.
XDG_CONFIG_HOME="$tmp" QT_QPA_PLATFORM=offscreen "$build/bin/kestrune-screenshot" "$port" \
  --rate 500000 --wait 3000 --table docs/screenshot.png --trace docs/screenshot-trace.png
echo "screenshot: wrote docs/screenshot.png and docs/screenshot-trace.png"
