#!/usr/bin/env bash
# Builds every test program that runs threads (a thread of its own, the task
# runner, the store runner, the outbox, the test double's server threads,
# GStreamer's under a media object) with ThreadSanitizer in build/tsan and
# runs each whole, a few at a time. The
# build finds them: tests/CMakeLists.txt labels them "threads" where it
# declares them and lists them in build/tsan/tests/threaded-programs.txt.
# A report fails its program, whatever its exit code: its log holds what the
# program and its children wrote, and a report there of the tool's or of the
# test mains' ("thread check: ...") fails it (every report of a program is
# shown, not only the first). Every program runs whatever the others did. The output names each
# program, its tests and its reports, and ends with the programs that failed.
# Extra arguments go to every test program (for example
# --gtest_filter=ClientPool*). What TSan reports in code that is not ours is
# suppressed in tests/tsan.supp, one reason per entry.
#   JOBS     parallel compiles (default: the cores)
#   RUNS     test programs run at once (default: half the cores, at least 1)
#   TIMEOUT  seconds a program may run before it is stopped (default 1800:
#            the big-reply screens take 12 minutes on a loaded machine)
#   ONLY     an extended regular expression: run only the programs it matches
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc)}
RUNS=${RUNS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
TIMEOUT=${TIMEOUT:-1800}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLIMER_SANITIZE=thread \
  -DCMAKE_CXX_FLAGS="-O1" -DTALLIMER_BUILD_BENCH=OFF -DTALLIMER_SHARED_LAYERS=ON \
  -DTALLIMER_BUILD_TESTS=ON >/dev/null

# A line: what TSan should say (clean: nothing; race:<function>: a data race
# in that function, for the programs that prove a race is seen where it could
# hide; connect-reported: the test mains' own report of a connect whose slot
# the tool could not check), serial or parallel, the program and its
# arguments.
RUN_LIST=$(grep -v '^#' "$BUILD_DIR/tests/threaded-programs.txt" | grep -E "[ /](${ONLY:-.})" || true)
[ -n "$RUN_LIST" ] || { echo "tsan.sh: no threaded program matches" >&2; exit 1; }
# The third field is the program's path below tests/ of the build; its
# target is the file's name.
mapfile -t TARGETS < <(awk '{n = $3; sub(/.*\//, "", n); print n}' <<<"$RUN_LIST" | sort -u)
# With what they start beside themselves (the program, the speech child...).
cmake --build "$BUILD_DIR" -j "$JOBS" --target test_helpers "${TARGETS[@]}"

LOGS="$BUILD_DIR/tsan-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"
export QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi
# The test mains stop at the first report (their default options); here a
# program runs to its end and shows every report, and exits with 66 if any.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=0 exitcode=66 ${TSAN_OPTIONS:-}"

# Runs one line of the list; writes <name>.log, <name>.rc and <name>.txt
# (what it says about the program).
run_one() {
  local expect=$1 prog=$3
  shift 3
  local name=${prog##*/}
  (($#)) && name="$name$(printf '_%s' "$@" | tr -c 'A-Za-z0-9_\n-' '_')"
  local start=$SECONDS rc=0 log="$LOGS/$name.log"
  timeout -k 30 "$TIMEOUT" "$BUILD_DIR/tests/$prog" "$@" "${EXTRA[@]}" >"$log" 2>&1 || rc=$?
  local secs=$((SECONDS - start)) verdict=ok
  # The tests (GoogleTest's and QtTest's lines), and which test each report
  # came in (the one running when it was printed).
  local tests failed reports
  tests=$(sed -n -E 's/^\[ +(OK|FAILED|SKIPPED) +\] ([^ ,]+)(,.*| \(.*)?$/\2/p; s/^(PASS|FAIL!|SKIP) +: ([^ ]+\([^)]*\)).*/\2/p' "$log" |
    awk '!seen[$0]++' | tr '\n' ' ')
  failed=$(sed -n -E 's/^\[  FAILED  \] ([^ ,]+)(,.*| \(.*)$/\1/p; s/^FAIL!  : ([^ ]+\([^)]*\)).*/\1/p' "$log" | awk '!seen[$0]++' | tr '\n' ' ')
  reports=$(awk '/^\[ RUN +\] / {t = $NF} /^(PASS|FAIL!|SKIP) +: / {t = $3}
      /^SUMMARY: ThreadSanitizer: / {sub(/^SUMMARY: ThreadSanitizer: /, ""); print "      " $0 "   (in " (t == "" ? "start-up" : t) ")"}
      /^ThreadSanitizer: / && !/reported [0-9]+ warnings/ {print "      " $0}
      /^thread check: / {print "      " $0 "   (in " (t == "" ? "start-up" : t) ")"}' "$log" | sort | uniq -c | sed 's/^ *\([0-9]*\) /      \1x/')
  # A report anywhere in the log, a child's too (one killed on purpose
  # reports without an exit code of the tool's): the tool's or the mains'.
  local reported=0
  grep -qE '(WARNING|SUMMARY): ThreadSanitizer: |^ThreadSanitizer: |^thread check: ' "$log" && reported=1
  case $expect in
    clean) if [ "$rc" != 0 ]; then
        verdict=FAILED
      elif [ "$reported" = 1 ]; then
        verdict="FAILED (a report in its log, though it exited 0)"
      fi ;;
    # What fails a clean program must hold: a report, naming the racing
    # function (in either access's stack); and the program must have run to
    # its end.
    race:*) if [ "$reported" = 1 ] && grep -qE "(#[0-9]+ | in )${expect#race:}( |$)" "$log" && grep -q '^shared value' "$log"; then
        verdict="ok (the race was reported, as it must be)"
      else
        verdict="FAILED (the race in ${expect#race:} was not reported)"
      fi ;;
    # The mains end the program at such a connect, with the tool's exit code.
    connect-reported) if [ "$rc" = 66 ] && grep -q '^thread check: a slot connected ' "$log"; then
        verdict="ok (the connect was reported, as it must be)"
      else
        verdict="FAILED (the connect was not reported)"
      fi ;;
  esac
  [ "$rc" = 124 ] && verdict="FAILED (stopped after ${TIMEOUT}s)"
  {
    printf '== %s  exit %s  %ss  %s  (%s)\n' "$prog${*:+ $*}" "$rc" "$secs" "$verdict" "$log"
    echo "   tests: ${tests:-none named}"
    # (The test mains count the threads they started, Qt's and GStreamer's
    # that they left alone among them.)
    sed -n 's/^tsan: threads started: \([0-9]*\), left alone: \([0-9]*\)$/   threads: \1 started, \2 left alone/p' "$log" | tail -1
    [ -z "$failed" ] || echo "   failed: $failed"
    if [ -n "$reports" ]; then
      echo "   reports:"
      echo "$reports"
    else
      echo "   reports: none"
    fi
  } >"$LOGS/$name.txt"
  case $verdict in ok*) echo 0 ;; *) echo 1 ;; esac >"$LOGS/$name.rc"
  cat "$LOGS/$name.txt"
}
export -f run_one
export BUILD_DIR LOGS TIMEOUT
# Extra arguments reach every program (exported arrays do not survive bash -c).
EXTRA_ARGS=""
(($#)) && EXTRA_ARGS=$(printf '%q ' "$@")
export EXTRA_ARGS
runner='eval "EXTRA=($EXTRA_ARGS)"; run_one "$@"'

start=$SECONDS
grep ' parallel ' <<<"$RUN_LIST" | xargs -r -P "$RUNS" -L 1 bash -c "$runner" _ || true
# Those that need the machine to themselves (media playback) run alone after.
grep ' serial ' <<<"$RUN_LIST" | xargs -r -P 1 -L 1 bash -c "$runner" _ || true

failed=()
total=0
while read -r _ _ prog args; do
  name=${prog##*/}
  [ -z "$args" ] || name="$name$(printf '_%s' $args | tr -c 'A-Za-z0-9_\n-' '_')"
  total=$((total + 1))
  [ "$(cat "$LOGS/$name.rc" 2>/dev/null || echo 1)" = 0 ] || failed+=("$prog${args:+ $args}")
done <<<"$RUN_LIST"
# (Written aside first: the glob must not read the summary of a run before.)
cat "$LOGS"/*.txt >"$LOGS/summary.part" && mv "$LOGS/summary.part" "$LOGS/summary.txt"
echo "tsan.sh: $total runs in $((SECONDS - start))s; each program's tests and reports: $LOGS/summary.txt"
if ((${#failed[@]})); then
  echo "tsan.sh: failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "tsan.sh: every threaded program${ONLY:+ matching $ONLY} clean"
