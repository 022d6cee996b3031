#!/usr/bin/env bash
# The whole test run: installs what is missing (the program's packages and the
# test tools: scripts/setup.sh --tests), builds and runs the suite, compiles
# everything once more as a Release build (-O3, where compilers warn
# differently; build only), runs the suite again under AddressSanitizer +
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, each
# fuzz target for a bounded time, and the Windows build under Wine. Fails on
# the first failure.
#
#   scripts/test.sh            everything
#   STAGES="release asan" scripts/test.sh   only some stages
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
STAGES=${STAGES:-"release optimized asan tsan fuzz windows"}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

bash scripts/setup.sh --tests

stage() { printf '\n==== %s ====\n' "$*"; }
has_stage() { [[ " $STAGES " == *" $1 "* ]]; }

export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

if has_stage release; then
  stage "release build and tests"
  # Tests and benchmarks named: a folder that scripts/demo.sh set up has them off.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_TESTS=ON \
    -DKESTRUNE_BUILD_BENCH=ON
  cmake --build build/release -j "$jobs"
  ctest --test-dir build/release -j "$jobs" --output-on-failure
fi

if has_stage optimized; then
  stage "Release build (-O3) of everything, build only"
  cmake -S . -B build/optimized -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=ON \
    -DKESTRUNE_BUILD_BENCH=ON
  cmake --build build/optimized -j "$jobs"
fi

if has_stage asan; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=address,undefined \
    -DKESTRUNE_BUILD_BENCH=OFF
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan -j "$jobs" --output-on-failure
fi

if has_stage tsan; then
  stage "ThreadSanitizer (threaded tests)"
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=thread \
    -DKESTRUNE_BUILD_GUI=OFF -DKESTRUNE_BUILD_BENCH=OFF
  cmake --build build/tsan -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -L threaded -j "$jobs" --output-on-failure
fi

if has_stage fuzz; then
  stage "fuzz targets, ${FUZZ_SECONDS}s each"
  CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_FUZZ=ON \
    -DKESTRUNE_BUILD_GUI=OFF -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF
  cmake --build build/fuzz -j "$jobs"
  shopt -s nullglob
  for f in build/fuzz/bin/*_fuzz; do
    name=$(basename "$f")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
    echo "-- $name"
    "$f" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
  done
fi

if has_stage windows && [ -f scripts/test-windows.sh ]; then
  stage "Windows build under Wine"
  bash scripts/test-windows.sh
fi

stage "all stages passed: $STAGES"
