#!/usr/bin/env bash
# Runs scripts/run.sh --demo over a build folder of its own (the double as
# built, a stand-in for the program that notes it was started) and checks
# that the script starts the program only when its own double answers on the
# port: a port held by another program, a double that lives but does not
# answer while another program does, and one that never answers each say
# why and how to choose another port, and start nothing; so do a program that
# would share the port (SO_REUSEPORT) and a demo already running there, and
# that second demo leaves the running one's log whole. A retry right after
# the other program stopped starts at once, whatever options it held the
# port with; connections it left closing there are waited for, not called a
# program that holds the port, and Ctrl+C during that wait ends the script
# with 130, leaving no file of the start behind; Ctrl+C while the program
# runs ends it with 130, a TERM with 143, stopping the program and the
# double. Every refusal ends with 1;
# a DEMO_PORT that is no port is refused first, with the usage status 2.
# Usage: run_demo_port_check.sh <run.sh> <fake_server>
set -uo pipefail
run_script=$(realpath "$1")
double=$(realpath "$2")
work=$(mktemp -d)
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; [ -n "${first_demo:-}" ] && kill "$first_demo" 2>/dev/null; rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

mkdir -p "$work/b/tests" "$work/b/bin" "$work/empty"
cat >"$work/b/bin/Tallimer助手" <<'SH'
#!/bin/sh
echo "started $$" >>"$STARTED"
# Stays, as the program would, while $HOLD is there.
while [ -n "${HOLD:-}" ] && [ -e "$HOLD" ]; do sleep 0.05; done
SH
chmod +x "$work/b/bin/Tallimer助手"
# A double that stays alive and never listens.
cat >"$work/mute_double" <<'SH'
#!/bin/sh
echo $$ >"$MUTE_PID"
exec sleep 60
SH
chmod +x "$work/mute_double"

# Another program on 127.0.0.1: an HTTP server on a port of the system's
# choice (perl-base is part of every Debian system; python may not be).
# Its socket options: addr (SO_REUSEADDR, the default), share (that and
# SO_REUSEPORT: others may listen on its port too), port (SO_REUSEPORT
# alone), none.
hold_port() {
  local addr=1 share=0
  case "${1:-addr}" in
    share) share=1 ;;
    port) addr=0 share=1 ;;
    none) addr=0 ;;
  esac
  rm -f "$work/held_port"
  (cd "$work/empty" && ADDR=$addr SHARE=$share exec perl -MIO::Socket::INET -e '
my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 8, ReuseAddr => $ENV{ADDR},
                              ReusePort => $ENV{SHARE}) or die "listen: $!";
$| = 1;
print $s->sockport, "\n";
while (my $c = $s->accept) {
  while (my $line = <$c>) { last if $line =~ /^\r?\n$/; }
  print $c "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<html></html>";
  close $c;
}' >"$work/held_port" 2>/dev/null) &
  holder=$!
  for _ in $(seq 100); do
    [ -s "$work/held_port" ] && break
    sleep 0.05
  done
  port=$(cat "$work/held_port")
}
release_port() {
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  holder=""
}
free_port() {
  port=$(perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1) or die; print $s->sockport')
}
# A demo double of its own on $port, as a second demo would leave it.
first_demo=""
start_first_demo() {
  "$double" --demo --port "$port" >"$work/first_demo.log" 2>&1 &
  first_demo=$!
  for _ in $(seq 100); do
    grep -qF "test double listening" "$work/first_demo.log" 2>/dev/null && break
    sleep 0.05
  done
  grep -qF "test double listening" "$work/first_demo.log" || bad "the first demo's double did not start"
}
stop_first_demo() {
  kill "$first_demo" 2>/dev/null
  wait "$first_demo" 2>/dev/null
  first_demo=""
}
# What answers GET /fake_server/whoami on 127.0.0.1:$port.
whoami() {
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "GET /fake_server/whoami HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" >&3
    cat <&3' whoami "$port" 2>/dev/null || true
}

# Runs the script on $port with $1 as the double, for at most $2 seconds
# (default 60); its words go to $out.
run() {
  ln -sf "$1" "$work/b/tests/fake_server"
  rm -f "$work/started" "$work/mute.pid"
  out=$(cd "$work" && DEMO_PORT=$port TALLIMER_RUN_PREBUILT=1 BUILD_DIR="$work/b" QT_QPA_PLATFORM=offscreen \
    STARTED="$work/started" MUTE_PID="$work/mute.pid" timeout "${2:-60}" bash "$run_script" --demo 2>&1)
  rc=$?
}
expect_refused() {
  local what=$1 words=$2
  # 1: refused (2 is the script's usage status, 124 the timeout's).
  [ "$rc" -eq 1 ] || bad "$what: exit $rc, not 1"
  grep -qF "$words" <<<"$out" || bad "$what: no \"$words\""
  grep -qF "DEMO_PORT=8181 ./scripts/run.sh --demo" <<<"$out" || bad "$what: does not say how to choose another port"
  grep -qF "the program is not started" <<<"$out" || bad "$what: does not say the program is not started"
  grep -qF "test double: 127.0.0.1" <<<"$out" && bad "$what: announced the double"
  grep -qF "授权码" <<<"$out" && bad "$what: gave the login hint"
  [ -e "$work/started" ] && bad "$what: the program was started"
  if [ -s "$work/mute.pid" ] && kill -0 "$(cat "$work/mute.pid")" 2>/dev/null; then
    bad "$what: the double was left running"
    kill "$(cat "$work/mute.pid")"
  fi
  [ "$fail" -eq 0 ] || printf -- '---- %s said:\n%s\n' "$what" "$out"
}
expect_started() {
  local what=$1
  [ "$rc" -eq 0 ] || bad "$what: the script failed (exit $rc)"
  grep -qF "is taken by another program" <<<"$out" && bad "$what: said the port is taken"
  grep -qF "test double: 127.0.0.1:$port" <<<"$out" || bad "$what: the double was not announced"
  [ -e "$work/started" ] || bad "$what: the program was not started"
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && bad "$what: the double still listens after the program ended"
  [ "$fail" -eq 0 ] || printf -- '---- %s said:\n%s\n' "$what" "$out"
}

hold_port
run "$double"
expect_refused "a port held by another program" "127.0.0.1:$port is taken by another program"
run "$work/mute_double"
expect_refused "a double that does not answer where another program does" \
  "another program answers on 127.0.0.1:$port, not the test double"
# The other program answered on the port and closed first: what it leaves
# (TIME_WAIT) must not keep the double from listening once it has stopped.
release_port
run "$double"
expect_started "a retry right after the other program stopped"

# A program that would share the port: the double does not listen beside it.
hold_port share
run "$double"
expect_refused "a port held by a program that shares it" "127.0.0.1:$port is taken by another program"
release_port

# Programs that held the port with SO_REUSEPORT alone or with no option, and
# answered the script's look on the port: what the look leaves behind must
# not keep the double out once they have stopped.
for options in port none; do
  hold_port "$options"
  run "$work/mute_double"
  expect_refused "a double that does not answer where another program ($options) does" \
    "another program answers on 127.0.0.1:$port, not the test double"
  release_port
  run "$double"
  expect_started "a retry right after a program with socket options \"$options\" stopped"
  grep -qF "still closing" <<<"$out" && bad "a retry after a program ($options) stopped: it waited for closing connections"
done

# Connections of another client that the stopped program closed first wait
# out TIME_WAIT on the port, and no listener may bind there meanwhile: the
# script says so, waits and starts, and never calls the port taken.
hold_port none
for _ in 1 2 3; do
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"; printf "GET / HTTP/1.0\r\n\r\n" >&3; cat <&3 >/dev/null' _ "$port"
done
release_port
run "$double" 100
grep -qF "nothing listens on 127.0.0.1:$port, but connections of a program that stopped are still closing there" <<<"$out" ||
  bad "connections left closing: the script did not say it waits for them"
expect_started "a port where connections of a stopped program were closing"

# Ctrl+C while the script waits for those connections: it ends as an
# interrupted command does (130), stops what it started and leaves no log of
# the start behind.
hold_port none
for _ in 1 2 3; do
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"; printf "GET / HTTP/1.0\r\n\r\n" >&3; cat <&3 >/dev/null' _ "$port"
done
release_port
ln -sf "$double" "$work/b/tests/fake_server"
rm -f "$work/started"
# A job of its own (as a terminal's foreground command is), whose SIGINT is
# not ignored as a background command's would be.
set -m
(cd "$work" && DEMO_PORT=$port TALLIMER_RUN_PREBUILT=1 BUILD_DIR="$work/b" QT_QPA_PLATFORM=offscreen \
  STARTED="$work/started" exec perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' bash "$run_script" --demo \
  >"$work/interrupted.out" 2>&1) &
interrupted=$!
set +m
for _ in $(seq 200); do
  grep -qF "still closing" "$work/interrupted.out" 2>/dev/null && break
  sleep 0.05
done
if ! grep -qF "still closing" "$work/interrupted.out"; then
  bad "Ctrl+C while waiting: the script did not wait for closing connections: $(cat "$work/interrupted.out")"
  kill -- -"$interrupted" 2>/dev/null
  wait "$interrupted"
else
  # Ctrl+C reaches the terminal's whole foreground group: the script and its sleep.
  kill -INT -- -"$interrupted"
  for _ in $(seq 100); do
    kill -0 "$interrupted" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$interrupted" 2>/dev/null; then
    bad "Ctrl+C while waiting: the script did not end"
    kill -KILL -- -"$interrupted" 2>/dev/null
  fi
  wait "$interrupted"
  rc=$?
  [ "$rc" -eq 130 ] || bad "Ctrl+C while waiting: exit $rc, not 130"
  left=$(find "$work/b" -maxdepth 1 -name "fake_server-$port.starting.*")
  [ -z "$left" ] || bad "Ctrl+C while waiting: left $left"
  [ -e "$work/started" ] && bad "Ctrl+C while waiting: the program was started"
  [ "$fail" -eq 0 ] || printf -- '---- Ctrl+C while waiting said:\n%s\n' "$(cat "$work/interrupted.out")"
fi

# A signal while the program runs: Ctrl+C (to the terminal's foreground
# group) ends the script with 130, a TERM to the script alone with 143; the
# program and the double are stopped either way.
for sig in INT TERM; do
  free_port
  ln -sf "$double" "$work/b/tests/fake_server"
  rm -f "$work/started"
  touch "$work/hold"
  set -m
  (cd "$work" && DEMO_PORT=$port TALLIMER_RUN_PREBUILT=1 BUILD_DIR="$work/b" QT_QPA_PLATFORM=offscreen \
    STARTED="$work/started" HOLD="$work/hold" exec perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' \
    bash "$run_script" --demo >"$work/signalled.out" 2>&1) &
  signalled=$!
  set +m
  for _ in $(seq 200); do
    [ -e "$work/started" ] && break
    sleep 0.05
  done
  if [ ! -e "$work/started" ]; then
    bad "$sig while the program runs: it did not start: $(cat "$work/signalled.out")"
    kill -- -"$signalled" 2>/dev/null
    wait "$signalled"
    rm -f "$work/hold"
    continue
  fi
  if [ "$sig" = INT ]; then kill -INT -- -"$signalled"; else kill -TERM "$signalled"; fi
  for _ in $(seq 100); do
    kill -0 "$signalled" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$signalled" 2>/dev/null; then
    bad "$sig while the program runs: the script did not end"
    kill -KILL -- -"$signalled" 2>/dev/null
  fi
  wait "$signalled"
  rc=$?
  want=130
  [ "$sig" = TERM ] && want=143
  [ "$rc" -eq "$want" ] || bad "$sig while the program runs: exit $rc, not $want"
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && bad "$sig while the program runs: the double still listens"
  started_pid=$(sed -n 's/^started \([0-9]*\)$/\1/p' "$work/started")
  [ -n "$started_pid" ] && kill -0 "$started_pid" 2>/dev/null && bad "$sig while the program runs: the program still runs"
  rm -f "$work/hold"
  [ "$fail" -eq 0 ] || printf -- '---- %s while the program runs said:\n%s\n' "$sig" "$(cat "$work/signalled.out")"
done

# A second demo on the port of one already running: the first keeps the port
# and answers every request as itself.
free_port
start_first_demo
run "$double"
expect_refused "a demo already running on the port" "127.0.0.1:$port is taken by another program"
first_pid_answers=0
for _ in $(seq 20); do
  [[ "$(whoami)" == *"\"pid\":$first_demo}"* ]] && first_pid_answers=$((first_pid_answers + 1))
done
[ "$first_pid_answers" -eq 20 ] || bad "a demo already running: it answered $first_pid_answers of 20 requests"
stop_first_demo
run "$double"
expect_started "a retry right after the first demo stopped"

# A demo the script started, and a second one on its port: the second is
# refused and leaves the first's double, and its log, as they were.
free_port
ln -sf "$double" "$work/b/tests/fake_server"
touch "$work/hold"
(cd "$work" && DEMO_PORT=$port TALLIMER_RUN_PREBUILT=1 BUILD_DIR="$work/b" QT_QPA_PLATFORM=offscreen \
  STARTED="$work/first_started" HOLD="$work/hold" timeout 120 bash "$run_script" --demo >"$work/first_run.out" 2>&1) &
first_run=$!
for _ in $(seq 200); do
  [ -e "$work/first_started" ] && break
  sleep 0.05
done
first_log=$(sed -n 's/^test double: .* (its log: \(.*\))$/\1/p' "$work/first_run.out")
if [ ! -e "$work/first_started" ] || [ ! -s "$first_log" ]; then
  bad "the first demo did not start with a log: $(cat "$work/first_run.out")"
else
  whoami >/dev/null
  before=$(cat "$first_log")
  run "$double"
  expect_refused "a second demo beside one the script started" "127.0.0.1:$port is taken by another program"
  whoami >/dev/null
  after=$(tr -d '\0' <"$first_log")
  [ "$(tr -d -c '\0' <"$first_log" | wc -c)" -eq 0 ] || bad "a second demo: the first's log holds NUL bytes"
  [[ "$after" == "$before"* ]] || bad "a second demo: the first's log lost its lines: $(head -c 300 <<<"$after")"
  grep -qF "test double listening on" <<<"$after" || bad "a second demo: the first's log lost its first line"
  # (It logs a request just after its reply.)
  logged=0
  for _ in $(seq 40); do
    [ "$(grep -c "/fake_server/whoami" "$first_log")" -gt "$(grep -c "/fake_server/whoami" <<<"$before")" ] && logged=1 && break
    sleep 0.05
  done
  [ "$logged" -eq 1 ] || bad "a second demo: the first's double no longer logs what it serves"
fi
rm -f "$work/hold"
wait "$first_run" || bad "the first demo's script failed after the second was refused"

# A DEMO_PORT that is no port: refused before anything starts (the double
# would listen on the number modulo 65536 while the program looks for it
# where the number says).
saved_port=$port
for port in 0 65536 99999 123456 -1 abc 80a; do
  run "$work/mute_double"
  [ "$rc" -eq 2 ] || bad "DEMO_PORT=$port: exit $rc, not 2"
  grep -qF "DEMO_PORT must be a port number from 1 to 65535, not \"$port\"" <<<"$out" ||
    bad "DEMO_PORT=$port: does not say the port must be from 1 to 65535: $out"
  [ -e "$work/mute.pid" ] && bad "DEMO_PORT=$port: the double was started"
  [ -e "$work/started" ] && bad "DEMO_PORT=$port: the program was started"
done
port=$saved_port

free_port
run "$work/mute_double"
expect_refused "a double that never answers" "the test double does not answer on 127.0.0.1:$port"

# A free port: the double answers as itself, the program starts, and the
# double is stopped when it ends.
free_port
run "$double"
expect_started "a free port"

if [ "$fail" -ne 0 ]; then
  exit 1
fi
echo "run.sh --demo starts the program only against its own double: all cases passed"
