#!/usr/bin/env bash
# Runs scripts/ctest-run.sh over a small CTest project of its own and checks
# that the rerun after a failure runs exactly the tests that failed, by name,
# with the run's own arguments, and that one that fails again fails the run.
# Usage: ctest_rerun_check.sh <ctest-run.sh> [<ctest>]
set -uo pipefail
run_script=$1
if [ -n "${2:-}" ]; then PATH=$(dirname "$2"):$PATH; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# Each test writes its name to runs.txt; "once" fails its first run only,
# as a test does that fails beside others and passes alone. A failing test
# prints a CTest summary of its own (as a test that runs CTest does): the
# names to rerun are not read from the output.
cat >"$work/t.sh" <<'SH'
#!/bin/sh
echo "$1" >>"$RUNS"
case $2 in
  pass) exit 0 ;;
  fail) printf 'The following tests FAILED:\n\t  9 - z_last (Failed)\n'; exit 1 ;;
  once) [ -e "$RUNS.$1" ] && exit 0; : >"$RUNS.$1"; exit 1 ;;
esac
SH
chmod +x "$work/t.sh"
# A test numbered before the failing ones, to be left out with -E; names with
# the characters of QtTest and GoogleTest names; a failing name that is the
# start of another's, and one whose "." also matches another name.
cat >"$work/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(rerun_check NONE)
enable_testing()
function(t name mode)
  add_test(NAME "${name}" COMMAND "${CMAKE_SOURCE_DIR}/t.sh" "${name}" ${mode})
  set_tests_properties("${name}" PROPERTIES ENVIRONMENT "RUNS=${CMAKE_BINARY_DIR}/runs.txt")
endfunction()
t(a_left_out pass)
t(b_passes pass)
t(ui_test_x fail)
t(ui_test_x_more pass)
t(Suite/Param.Case/0 fail)
t(Suite/ParamXCase/0 pass)
t(Suite/Param.Case/1 pass)
t(flaky_once once)
t(z_last pass)
CM
cmake -S "$work" -B "$work/b" >/dev/null || { echo "FAIL: configure"; exit 1; }

# Runs the script in the project with the arguments given; the sorted
# names of the tests that ran, one a line with how often, go to $runs.
run() {
  rm -f "$work/b/runs.txt"*
  out=$(cd "$work/b" && JOBS=4 "$run_script" "$@" 2>&1)
  rc=$?
  runs=$(sort "$work/b/runs.txt" | uniq -c | sed 's/^ *//')
}
expect_runs() {
  local what=$1 want
  shift
  want=$(printf '%s\n' "$@" | sort -k2)
  [ "$(sort -k2 <<<"$runs")" = "$want" ] || bad "$what: ran
$runs
expected
$want"
}

# Two tests fail every time, one only the first time: the run fails, each
# failed test runs twice, the others once, the one left out never.
run -E a_left_out
[ "$rc" -ne 0 ] || bad "run with tests failing alone passed"
expect_runs "-E a_left_out" "1 b_passes" "2 ui_test_x" "1 ui_test_x_more" "2 Suite/Param.Case/0" \
  "1 Suite/ParamXCase/0" "1 Suite/Param.Case/1" "2 flaky_once" "1 z_last"
grep -q "passed alone" <<<"$out" && bad "a test failing alone was called passed alone"

# Only the flaky one fails: it passes alone, the run passes and names it.
run -E 'a_left_out|^ui_test_x$|Suite/Param\.Case/0'
[ "$rc" -eq 0 ] || bad "run whose only failure passes alone failed (exit $rc)"
expect_runs "flaky only" "1 b_passes" "1 ui_test_x_more" "1 Suite/ParamXCase/0" "1 Suite/Param.Case/1" \
  "2 flaky_once" "1 z_last"
grep -A3 "passed alone" <<<"$out" | grep -q "flaky_once" || bad "flaky_once not named as passed alone"

# The arguments hold in the rerun too: with -R the failing test runs
# twice and nothing outside the -R.
run -R 'Param'
[ "$rc" -ne 0 ] || bad "run with -R and a test failing alone passed"
expect_runs "-R Param" "2 Suite/Param.Case/0" "1 Suite/ParamXCase/0" "1 Suite/Param.Case/1"

if [ "$fail" -ne 0 ]; then
  echo "---- last output:"
  echo "$out"
  exit 1
fi
echo "ctest-run.sh reruns by name: all cases passed"
