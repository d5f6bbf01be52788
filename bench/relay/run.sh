#!/usr/bin/env bash
# The relay benchmark in one command: installs what is missing (the build
# dependencies, socat and HAProxy from Debian's packages), builds Enlace and
# the benchmark, and pushes the same workload through a direct connection,
# socat, HAProxy and Enlace (plain, MCAS, MCAS enciphered, FIX-type) on
# loopback. Prints one table (also kept in $BUILD_DIR/relay-bench.md).
#   bash bench/relay/run.sh            full run (about 10 minutes)
#   bash bench/relay/run.sh --quick    smoke run of a few seconds: checks that
#                                      every row's bytes arrive intact
# Other arguments go to the benchmark (--only, --sizes, --repetitions,
# --seconds; see build/bench/relay/relay_bench --help).
#   BUILD_DIR   build directory (default: build)
# Ctrl+C stops the run and every relay it started.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}

bash scripts/setup.sh >/dev/null
missing=()
for p in socat haproxy; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # The package's service is not wanted: the benchmark starts its own HAProxy.
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
  echo "relay bench: installed ${missing[*]}"
fi

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DZUR_GUI=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Enlace relay_bench

WORK=$(mktemp -d /tmp/relay-bench.XXXXXX)
BENCH_PID=""
rc=130
cleanup() {
  if [ -n "$BENCH_PID" ] && kill -0 "$BENCH_PID" 2>/dev/null; then
    # The benchmark stops its relays when interrupted; give it a bounded
    # while, then make sure (its relays die with it).
    kill -INT "$BENCH_PID" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$BENCH_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$BENCH_PID" 2>/dev/null || true
  fi
  # A run with a failed row keeps the relays' files (Enlace's logs among them).
  if [ "$rc" -eq 1 ]; then echo "relay bench: the relays' files stay in $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The agent and the benchmark refuse a key file open to others; the checked-in
# sample comes out of git readable by everyone: the run uses a private copy.
install -m 600 sample/ZURBEX.key "$WORK/ZURBEX.key"
"$BUILD_DIR/bench/relay/relay_bench" --enlace "$BUILD_DIR/Enlace" --key "$WORK/ZURBEX.key" --work "$WORK" \
  --out "$BUILD_DIR/relay-bench.md" --label "$(git describe --always --dirty 2>/dev/null || echo unknown)" "$@" &
BENCH_PID=$!
wait "$BENCH_PID" && rc=0 || rc=$?
BENCH_PID=""
exit "$rc"
