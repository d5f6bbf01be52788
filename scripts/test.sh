#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
#   BUILD_DIR   build directory (default: build)
#   CMAKE_ARGS  extra configure arguments, e.g. "-DZUR_ASAN=ON"
#   CTEST_JOBS  tests run at once (default: three per core; most tests wait
#               on processes and sockets far more than they compute)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-} >/dev/null
began=$(date +%s)
cmake --build "$BUILD_DIR" -j "$(nproc)"
echo "build took $(($(date +%s) - began)) s"
began=$(date +%s)
set +e
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${CTEST_JOBS:-$((3 * $(nproc)))}" --timeout 300 2>&1 \
  | tee "$BUILD_DIR/ctest.log"
rc=${PIPESTATUS[0]}
set -e
echo "tests took $(($(date +%s) - began)) s"
summary=$(grep -E '^[0-9]+% tests passed' "$BUILD_DIR/ctest.log" | tail -1)
echo "TEST SUMMARY: ${summary:-no tests ran} (exit $rc)"
exit "$rc"
