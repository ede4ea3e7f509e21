#!/usr/bin/env bash
# Runs CTest in parallel in the current build directory with the arguments
# given, then runs the tests that failed once more, one at a time. test.sh
# calls it in build/test after the build.
#   JOBS   tests run at once (default: the cores)
set -uo pipefail
JOBS=${JOBS:-$(nproc)}
# The whole run goes to a log; the screen gets failures and the summary, and
# the failed tests run again alone at the end, so the last lines of the
# output name what failed (and whether it fails again on its own).
log=Testing/ctest-run.log
# Qt asks every GUI test program for one; without it each prints a warning.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi
mkdir -p Testing
# CTest keeps this list from an earlier run when every test passes.
failed_list=Testing/Temporary/LastTestsFailed.log
rm -f "$log.rerun" "$failed_list"
ctest -j "$JOBS" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$log" | grep -v -E '^ +Start +[0-9]+:|Passed +[0-9.]+ sec$'
rc=${PIPESTATUS[0]}
[ "$rc" -ne 0 ] || exit 0
# A test that fails under the parallel load and passes alone is named, and
# the run passes only if every such test passes on its own; one that fails
# again fails the run. The rerun goes by name with the same arguments:
# --rerun-failed goes by the numbers of the list, and -E or -R renumber it.
# The names come from CTest's own list, not from the output, where a test
# may print a summary of a CTest run of its own.
names=()
if [ -f "$failed_list" ]; then
  mapfile -t names < <(sed 's/^[0-9]*://' "$failed_list")
fi
echo "== the failed tests, run again one at a time:"
rerun=1
if ((${#names[@]})); then
  rerun=0
  # Whole names as regular expressions, a few dozen to an expression (CTest's
  # expressions have a size limit); one that matches nothing fails the rerun.
  for ((i = 0; i < ${#names[@]}; i += 40)); do
    regex=$(printf '%s\n' "${names[@]:i:40}" | sed 's/[][\\.^$*+?(){}|]/\\&/g' | paste -sd '|')
    ctest "$@" --output-on-failure --timeout 600 -j 1 --no-tests=error -R "^($regex)\$" 2>&1 | tee -a "$log.rerun" | tail -c 12000
    part=${PIPESTATUS[0]}
    [ "$part" -eq 0 ] || rerun=$part
  done
fi
if [ "$rerun" -eq 0 ]; then
  echo "== failed under the parallel load, passed alone:"
  printf '  %s\n' "${names[@]}"
  exit 0
fi
sed -n '/The following tests FAILED/,$p' "$log"
exit "$rc"
