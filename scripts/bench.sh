#!/usr/bin/env bash
# Builds an optimised tree (no sanitizers, no tests) and runs every benchmark in bench/.
# JOBS bounds the build's parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build/bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLIMER_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
status=0
for b in "$BUILD_DIR"/bench/bench_*; do
  # Only the programs: the build also leaves bench_*_autogen folders here.
  [[ -f "$b" && -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || { echo "!! $(basename "$b") failed"; status=1; }
done
exit $status
