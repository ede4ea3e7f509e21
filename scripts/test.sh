#!/usr/bin/env bash
# Installs what is missing, builds the test build (ASan + UBSan) and runs the
# whole suite in parallel (scripts/ctest-run.sh: the failed tests run again
# alone, by name).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build/test}
JOBS=${JOBS:-$(nproc)}
export JOBS
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Tests asked for by name: a missing GoogleTest stops the configure.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLIMER_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-O1" -DTALLIMER_SHARED_LAYERS=ON -DTALLIMER_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
scripts=$PWD/scripts
cd "$BUILD_DIR"
exec "$scripts/ctest-run.sh" "$@"
