#!/usr/bin/env bash
# Installs what is missing, builds the development build and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build/dev}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLIMER_BUILD_TESTS=OFF -DTALLIMER_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target tallimer
exec "$BUILD_DIR/bin/Tallimer助手" "$@"
