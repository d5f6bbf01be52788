#!/usr/bin/env bash
# Sets up the machine, builds, lays out a sample instance under demo/ and runs
# the agent in console mode on it. Ctrl+C stops the agent cleanly; the log is
# demo/instance/log/ZURBEX.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Enlace

ROOT=$PWD/demo/instance
mkdir -p "$ROOT/bin" "$ROOT/log" "$ROOT/tmp"
cp "$BUILD_DIR/Enlace" "$ROOT/bin/"
[ -f "$ROOT/bin/ZURBEX.cfg" ] || cp sample/ZURBEX.cfg "$ROOT/bin/ZURBEX.cfg"
if [ -f sample/ZURBEX.key ] && [ ! -f "$ROOT/bin/ZURBEX.key" ]; then
  install -m 600 sample/ZURBEX.key "$ROOT/bin/ZURBEX.key"
fi

echo "== Enlace running in console mode on $ROOT (Ctrl+C to stop)"
set +e
"$ROOT/bin/Enlace" ZURBEX -d
rc=$?
set -e
echo "== Enlace ended with exit code $rc; last lines of the log:"
tail -n 15 "$ROOT/log/ZURBEX.log" || true
