#!/usr/bin/env bash
# The soak: a real Enlace for a given time between client applications and a
# central host that the soak breaks on purpose (a failover to the other
# central addresses, host restarts), every byte checked both ways. Not part of
# the test suite; CI runs one minute of it (scripts/ci-soak.sh).
#   bash scripts/soak.sh [--seconds N] [--phase N] [--seed N] [--work DIR]
#   BUILD_DIR  build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  bash scripts/setup.sh
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Enlace relay_soak
exec "$BUILD_DIR/bench/soak/relay_soak" --enlace "$BUILD_DIR/Enlace" --key sample/ZURBEX.key "$@"
