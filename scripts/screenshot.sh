#!/usr/bin/env bash
# Renders the main window with live traffic from the simulated adapter to
# docs/screenshot.png (the Table page, shown in the README),
# docs/screenshot-trace.png (the Trace page), docs/screenshot-hunt.png (the
# Table page with changed bytes highlighted) and docs/screenshot-plot.png (the
# Plot page with three signals of the simulator's drive cycle over thirty
# seconds, decoded with examples/kestrune-sim.dbc), and
# docs/screenshot-protocols.png (the Protocols page with the simulator's UDS
# scenario, a round and a half of it). Needs no display: the
# window is drawn on Qt's offscreen platform.
#
#   scripts/screenshot.sh            (BUILD_DIR=build/release by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kestrune-screenshot kestrune-sim

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-shot.XXXXXX")
source scripts/sim.sh
trap 'stop_sim; rm -rf "$tmp"' EXIT
start_sim "$build/bin" "$tmp" screenshot

mkdir -p docs
# The settings file of this run goes to the temporary folder.
XDG_CONFIG_HOME="$tmp" QT_QPA_PLATFORM=offscreen "$build/bin/kestrune-screenshot" "$port" \
  --rate 500000 --wait 3000 --table docs/screenshot.png --trace docs/screenshot-trace.png \
  --hunt docs/screenshot-hunt.png --plot docs/screenshot-plot.png --dbc examples/kestrune-sim.dbc
stop_sim
start_sim "$build/bin" "$tmp" screenshot --scenario uds
XDG_CONFIG_HOME="$tmp" QT_QPA_PLATFORM=offscreen "$build/bin/kestrune-screenshot" "$port" \
  --rate 500000 --wait 12000 --protocols docs/screenshot-protocols.png
echo "screenshot: wrote docs/screenshot.png, docs/screenshot-trace.png, docs/screenshot-hunt.png, docs/screenshot-plot.png and docs/screenshot-protocols.png"
