#!/usr/bin/env bash
# Runs the whole test suite once more in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checks included). Any sanitizer report ends
# the offending process, so it fails its test, and any failed test fails this
# script. The programs the process tests start are sanitized as well. The
# window programs are in: their tests run on Qt's offscreen platform, whose
# own allocations pass the leak check.
#   ASAN_BUILD_DIR  build directory (default: build-asan)
#   CMAKE_ARGS      extra configure arguments
#   CTEST_JOBS      tests run at once (default: one per core, the load the
#                   process tests' time bounds are known to hold at under the
#                   sanitizers; with more at once a QuickFIX session test has
#                   failed under AddressSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}

cmake -S . -B "$BUILD_DIR" -G Ninja -DZUR_ASAN=ON -DZUR_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
began=$(date +%s)
cmake --build "$BUILD_DIR" -j"$(nproc)"
echo "build took $(($(date +%s) - began)) s"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
began=$(date +%s)
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j"${CTEST_JOBS:-$(nproc)}" --timeout 300
echo "tests took $(($(date +%s) - began)) s"
echo "asan: every test passed under AddressSanitizer and UndefinedBehaviorSanitizer"
