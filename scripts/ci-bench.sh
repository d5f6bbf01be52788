#!/usr/bin/env bash
# Smoke run of the micro-benchmarks: builds zur_bench in the build directory
# that scripts/test.sh configured and runs every benchmark briefly. It checks
# that the benchmarks run to the end; it never judges their speed.
#   BUILD_DIR  build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zur_bench
"$BUILD_DIR/bench/zur_bench" --benchmark_min_time=0.01
