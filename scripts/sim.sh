# Sourced by the scripts that need the simulated adapter running beside them.
#
#   start_sim BIN_DIR TMP_DIR NAME [sim options...]
#
# starts kestrune-sim in the background, waits for the port it prints first
# and leaves it in $port (its process in $sim_pid). On failure it prints the
# simulator's errors under NAME and exits. stop_sim ends it; the caller's
# EXIT trap should call stop_sim.

sim_pid=
port=

start_sim() {
  local bin=$1 tmp=$2 name=$3
  shift 3
  "$bin/kestrune-sim" "$@" >"$tmp/sim.out" 2>"$tmp/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 100); do
    port=$(head -n 1 "$tmp/sim.out" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name: the simulated adapter did not start" >&2
  cat "$tmp/sim.err" >&2
  exit 1
}

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}
