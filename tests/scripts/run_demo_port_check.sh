#!/usr/bin/env bash
# Runs scripts/run.sh --demo over a build folder of its own (the double as
# built, a stand-in for the program that notes it was started) and checks
# that the script starts the program only when its own double answers on the
# port: a port held by another program, a double that lives but does not
# answer while another program does, and one that never answers each say
# why and how to choose another port, and start nothing; so do a program that
# would share the port (SO_REUSEPORT) and a demo already running there. A
# retry right after the other program stopped starts at once.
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
echo started >>"$STARTED"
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
# hold_port share: one that lets others listen on its port too (SO_REUSEPORT).
hold_port() {
  local share=0
  [ "${1:-}" = share ] && share=1
  rm -f "$work/held_port"
  (cd "$work/empty" && SHARE=$share exec perl -MIO::Socket::INET -e '
my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 8, ReuseAddr => 1,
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

# Runs the script on $port with $1 as the double; its words go to $out.
run() {
  ln -sf "$1" "$work/b/tests/fake_server"
  rm -f "$work/started" "$work/mute.pid"
  out=$(cd "$work" && DEMO_PORT=$port TALLIMER_RUN_PREBUILT=1 BUILD_DIR="$work/b" QT_QPA_PLATFORM=offscreen \
    STARTED="$work/started" MUTE_PID="$work/mute.pid" timeout 60 bash "$run_script" --demo 2>&1)
  rc=$?
}
expect_refused() {
  local what=$1 words=$2
  [ "$rc" -ne 0 ] || bad "$what: the script succeeded"
  [ "$rc" -ne 124 ] || bad "$what: the script did not end"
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
