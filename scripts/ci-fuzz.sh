#!/usr/bin/env bash
# Fuzz smoke run: builds every libFuzzer target (fuzz/*_fuzz.cpp) with clang and
# runs each one for FUZZ_SECONDS. Fails when a target cannot be built or when
# any target finds a crash, a leak, a sanitizer error or a time-out; the input
# that caused it is kept under $FUZZ_BUILD_DIR/artifacts.
#   FUZZ_SECONDS    seconds per target (default 10: with the build, the whole
#                   step stays near five minutes of CI; run the targets for
#                   minutes by hand when their code changes)
#   FUZZ_BUILD_DIR  build directory (default: build-fuzz)
#   CMAKE_ARGS      extra configure arguments
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-10}
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$BUILD_DIR" -G Ninja -DZUR_FUZZ=ON -DZUR_TESTS=OFF -DZUR_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ${CMAKE_ARGS:-} >/dev/null
targets=()
for source in fuzz/*_fuzz.cpp; do
  [ -e "$source" ] && targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz/*_fuzz.cpp targets"
  exit 0
fi
# Only the fuzz programs (and the library they link) need building.
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$BUILD_DIR/artifacts"
failed=()
ran=0
for name in "${targets[@]}"; do
  program="$BUILD_DIR/fuzz/$name"
  if [ ! -x "$program" ]; then
    echo "== $name: no program was built" >&2
    failed+=("$name")
    continue
  fi
  # A fresh corpus per run, started from the checked-in seeds when there are some.
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "== $name for ${FUZZ_SECONDS}s"
  # close_fd_mask=3 silences the target's own output; libFuzzer and the
  # sanitizers still report on their own descriptor.
  if "$program" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$BUILD_DIR/artifacts/$name-" "$corpus" "${seeds[@]}"; then
    ran=$((ran + 1))
  else
    failed+=("$name")
  fi
  rm -rf "$corpus"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED ${failed[*]} (inputs in $BUILD_DIR/artifacts)" >&2
  exit 1
fi
echo "fuzz: $ran targets ran ${FUZZ_SECONDS}s each without a finding"
