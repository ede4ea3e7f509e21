#!/usr/bin/env bash
# Installs what is missing, builds the development build and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build/dev}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLIMER_BUILD_TESTS=OFF -DTALLIMER_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target tallimer
# Without a display (a bare server, a CI shell) Qt would abort: run offscreen.
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]]; then
  echo "no display found: starting on the offscreen platform"
  export QT_QPA_PLATFORM=offscreen
fi
exec "$BUILD_DIR/bin/Tallimer助手" "$@"
