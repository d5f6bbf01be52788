#!/usr/bin/env bash
# Runs the whole test suite once more in a ThreadSanitizer build. A race
# report makes the reporting process exit non-zero, so its test fails; the
# programs the process tests start are built with the sanitizer as well. The
# window programs are left out: Qt's own threads are not instrumented, and
# their code runs on one thread (ZUR_GUI=OFF).
#   TSAN_BUILD_DIR  build directory (default: build-tsan)
#   CMAKE_ARGS      extra configure arguments
#   CTEST_JOBS      tests run at once (default: one per core, the load the
#                   process tests' time bounds are known to hold at under the
#                   sanitizers; with more at once a QuickFIX session test has
#                   failed under AddressSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}

cmake -S . -B "$BUILD_DIR" -G Ninja -DZUR_TSAN=ON -DZUR_BENCH=OFF -DZUR_GUI=OFF ${CMAKE_ARGS:-} >/dev/null
began=$(date +%s)
cmake --build "$BUILD_DIR" -j"$(nproc)"
echo "build took $(($(date +%s) - began)) s"

export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/cmake/tsan.supp:halt_on_error=0:exitcode=66}
began=$(date +%s)
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j"${CTEST_JOBS:-$(nproc)}" --timeout 300
echo "tests took $(($(date +%s) - began)) s"
echo "tsan: every test passed under ThreadSanitizer"
