#!/usr/bin/env bash
# Smoke run of the benchmarks: builds zur_bench in the build directory that
# scripts/test.sh configured and runs every micro-benchmark briefly, then runs
# the relay benchmark's quick mode, which fails when any relay's bytes do not
# arrive intact. Neither judges speed.
#   BUILD_DIR  build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zur_bench
"$BUILD_DIR/bench/zur_bench" --benchmark_min_time=0.01
BUILD_DIR="$BUILD_DIR" timeout 300 bash bench/relay/run.sh --quick
