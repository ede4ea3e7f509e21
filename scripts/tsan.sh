#!/usr/bin/env bash
# Builds every test program that runs threads of its own (workers, the store
# lock, the outbox, the load queue) with ThreadSanitizer in build/tsan and runs
# them, a few at a time; a report fails its program, and every program runs
# whatever the others did. Extra arguments go to every test program (for
# example --gtest_filter=ClientPool*). What TSan reports in code that is not
# ours is suppressed in tests/tsan.supp, one reason per entry.
#   JOBS   parallel compiles (default: the cores, links are bounded by the build)
#   RUNS   test programs run at once (default: a third of the cores, at least 1)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc)}
RUNS=${RUNS:-$(( $(nproc) / 3 > 0 ? $(nproc) / 3 : 1 ))}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
SERVICES=(api_client api_upload api_worker bet_service_parse customer_service data_cache
  local_store local_store_faults local_store_mirrors outbox_crash outbox_payloads outbox_replay
  outbox_table queued_writes_seen repository repository_mirror session session_store)
PROGRAMS=("${SERVICES[@]/#/services_test_}" services_tst_api_worker_quit services_tst_data_cache_without_app
  ui_test_load_queue ui_test_screen_loads ui_test_screen_rules)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLIMER_SANITIZE=thread \
  -DCMAKE_CXX_FLAGS="-O1" -DTALLIMER_BUILD_BENCH=OFF -DTALLIMER_SHARED_LAYERS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${PROGRAMS[@]}"

LOGS="$BUILD_DIR/tsan-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
run_one() {
  local t=$1
  shift
  local start=$SECONDS rc=0
  "$BUILD_DIR/tests/$t" "$@" >"$LOGS/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$LOGS/$t.rc"
  printf '== %-45s exit %3d  %4ds\n' "$t" "$rc" $((SECONDS - start))
}
export -f run_one
export BUILD_DIR LOGS
printf '%s\n' "${PROGRAMS[@]}" | xargs -P "$RUNS" -I{} bash -c 'run_one "$@"' _ {} "$@"

failed=()
for t in "${PROGRAMS[@]}"; do
  [ "$(cat "$LOGS/$t.rc" 2>/dev/null || echo 1)" = 0 ] || failed+=("$t")
done
if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "---- $t ($LOGS/$t.log)"
    grep -E -A30 'WARNING: ThreadSanitizer|\[  FAILED  \]' "$LOGS/$t.log" | head -80 || tail -40 "$LOGS/$t.log"
  done
  echo "tsan.sh: ${#failed[@]} of ${#PROGRAMS[@]} programs failed: ${failed[*]}" >&2
  exit 1
fi
echo "tsan.sh: all ${#PROGRAMS[@]} programs clean"
