#!/usr/bin/env bash
# Builds the client and outbox tests with ThreadSanitizer (build/tsan) and runs
# them; a report fails the run. Extra arguments go to every test program
# (for example --gtest_filter=ClientPool*).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-4}
TESTS=(api_client api_upload outbox_replay outbox_crash outbox_table)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLIMER_SANITIZE=thread \
  -DCMAKE_CXX_FLAGS="-O1" -DTALLIMER_BUILD_BENCH=OFF -DTALLIMER_SHARED_LAYERS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TESTS[@]/#/services_test_}"
for t in "${TESTS[@]}"; do
  echo "== $t"
  QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tests/services_test_$t" "$@"
done
