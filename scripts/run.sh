#!/usr/bin/env bash
# Installs what is missing, builds the development build and starts the program.
#   ./scripts/run.sh [--dev-host HOST[:PORT]] [--demo] [-- PROGRAM ARGS]
#   --dev-host   the development server (plain HTTP); kept in the build folder
#                for the next runs (TALLIMER_API_HOST_DEV=... does the same)
#   --demo       also builds the server's test double and starts it with a
#                seeded office on 127.0.0.1:${DEMO_PORT:-8080}, points the
#                development host at it (kept as --dev-host is) and stops the
#                double when the program ends
# JOBS bounds the build's parallel jobs (default: all cores); BUILD_DIR the
# build folder (default build/dev).
# TALLIMER_RUN_PREBUILT=1 starts what BUILD_DIR holds, without installing or
# building (the script's own test).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# What answers GET /fake_server/whoami on 127.0.0.1:$1 (empty: nothing does).
# The connection ends with a reset: a close would leave the other end's side
# in TIME_WAIT on the port, and the double could not bind it for a minute
# after a program that answered there has stopped.
whoami_answer() {
  timeout 3 perl -MIO::Socket::INET -MIO::Select -MSocket -e '
my $s = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $ARGV[0], Timeout => 2) or exit 0;
setsockopt($s, SOL_SOCKET, SO_LINGER, pack("ii", 1, 0));
print $s "GET /fake_server/whoami HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
my $ready = IO::Select->new($s);
my $answer = "";
while ($ready->can_read(2)) {
  my $n = sysread($s, my $part, 4096);
  last unless $n;
  $answer .= $part;
}
print $answer;' "$1" 2>/dev/null || true
}

# What holds 127.0.0.1:$1, as the kernel lists it: "listening" when a program
# listens there (or on every address), "closing" when only connections do
# (a program that served there stopped: they wait out TIME_WAIT, up to a
# minute), else nothing.
port_state() {
  awk -v port="$(printf '%04X' "$1")" '
    FNR > 1 {
      split($2, local, ":")
      if (local[2] != port) next
      loopback = local[1] ~ /^(0100007F|0000000000000000FFFF00000100007F)$/
      any = local[1] ~ /^0+$/
      if ($4 == "0A" && (loopback || any)) listening = 1
      else if ($4 != "0A" && loopback) closing = 1
    }
    END { if (listening) print "listening"; else if (closing) print "closing" }' /proc/net/tcp /proc/net/tcp6 2>/dev/null || true
}

# Says why the demo cannot start on the port, how to choose another, and stops.
port_not_ours() {
  echo "run.sh: $1; the program is not started." >&2
  echo "run.sh: stop that program, or give the demo another port: DEMO_PORT=8181 ./scripts/run.sh --demo" >&2
  exit 1
}

dev_host=""
demo=0
program_args=()
while (($#)); do
  case "$1" in
    --dev-host)
      (($# >= 2)) || usage
      dev_host=$2
      shift 2
      ;;
    --dev-host=*) dev_host=${1#--dev-host=}; shift ;;
    --demo) demo=1; shift ;;
    --) shift; program_args=("$@"); break ;;
    -h|--help) usage ;;
    *) program_args+=("$1"); shift ;;
  esac
done

DEMO_PORT=${DEMO_PORT:-8080}
if ((demo)); then
  [[ -z "$dev_host" ]] || { echo "run.sh: --demo sets the development host itself" >&2; exit 2; }
  # The double would take a larger number modulo 65536, and 0 for a port of
  # the system's choice, where the program is not pointed.
  if [[ ! "$DEMO_PORT" =~ ^[0-9]{1,5}$ ]] || ((10#$DEMO_PORT < 1 || 10#$DEMO_PORT > 65535)); then
    echo "run.sh: DEMO_PORT must be a port number from 1 to 65535, not \"$DEMO_PORT\"; nothing is started" >&2
    exit 2
  fi
  DEMO_PORT=$((10#$DEMO_PORT))
  dev_host="127.0.0.1:$DEMO_PORT"
fi
[[ -n "$dev_host" ]] || dev_host=${TALLIMER_API_HOST_DEV:-}
# A host is a name or address with an optional port: nothing that would end
# up as more than a host in the program's address.
if [[ -n "$dev_host" && ! "$dev_host" =~ ^[A-Za-z0-9.-]+(:[0-9]+)?$ ]]; then
  echo "run.sh: not a host[:port]: $dev_host" >&2
  exit 2
fi

BUILD_DIR=${BUILD_DIR:-build/dev}
cache="$BUILD_DIR/CMakeCache.txt"
# Installs what is missing and builds the program (and the double for --demo).
build() {
  ./scripts/install-deps.sh
  JOBS=${JOBS:-$(nproc)}
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
  config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLIMER_BUILD_TESTS=OFF -DTALLIMER_BUILD_BENCH=OFF
          -DTALLIMER_BUILD_DEMO_DOUBLE=ON)
  # Without a new host the one in the build folder's cache stays.
  [[ -n "$dev_host" ]] && config+=("-DTALLIMER_API_HOST_DEV=$dev_host")
  # A folder configured by hand with another generator (a plain `cmake` makes
  # Unix Makefiles) cannot be switched to Ninja: start it again, keeping its host.
  if [[ -f "$cache" ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    old_host=$(sed -n 's/^TALLIMER_API_HOST_DEV:STRING=//p' "$cache")
    [[ -z "$dev_host" && -n "$old_host" ]] && config+=("-DTALLIMER_API_HOST_DEV=$old_host")
    echo "run.sh: $BUILD_DIR was configured with another generator: configuring it again with Ninja"
    rm -rf "$cache" "$BUILD_DIR/CMakeFiles"
  fi
  cmake -S . -B "$BUILD_DIR" -G Ninja "${config[@]}" >/dev/null
  targets=(tallimer)
  ((demo)) && targets+=(fake_server)
  cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"
  echo "development server: $(sed -n 's/^TALLIMER_API_HOST_DEV:STRING=//p' "$cache")"
}
[[ "${TALLIMER_RUN_PREBUILT:-}" == 1 ]] || build

# Without a display (a bare server, a CI shell) Qt would abort: run offscreen,
# where no window shows.
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]]; then
  echo "no display found: starting on the offscreen platform, where no window shows;"
  if ((demo)); then
    echo "Ctrl+C stops the program and the test double"
  else
    echo "Ctrl+C stops the program"
  fi
  export QT_QPA_PLATFORM=offscreen
fi

if ((demo)); then
  # What the double served, for a look when something is not as expected:
  # written aside until the double answers as itself, so that a start
  # refused beside a running demo leaves that one's log alone.
  log="$BUILD_DIR/fake_server-$DEMO_PORT.log"
  starting_log=$(mktemp "$BUILD_DIR/fake_server-$DEMO_PORT.starting.XXXXXX")
  refused_log="$BUILD_DIR/fake_server-$DEMO_PORT.refused.log"
  double=""
  program=""
  # Each step may fail (nothing runs yet, or it has ended) without changing
  # the script's status, and every step runs: the start's log goes too.
  stop_demo() {
    local running=()
    [[ -z "$program" ]] || running+=("$program")
    [[ -z "$double" ]] || running+=("$double")
    ((${#running[@]} == 0)) || kill "${running[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -f "$starting_log" || true
  }
  trap stop_demo EXIT
  # As an interrupted command ends (128 and the signal's number).
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Says why the double is not ours, keeps its log apart, and stops.
  refuse() {
    mv -f "$starting_log" "$refused_log" 2>/dev/null || true
    port_not_ours "$1"
  }
  answer=""
  waited_for_closing=0
  while :; do
    "$BUILD_DIR/tests/fake_server" --demo --log --port "$DEMO_PORT" >"$starting_log" 2>&1 &
    double=$!
    # Wait until it answers as itself: its process alive and its own pid in
    # the reply, since another program holding the port answers a connect too.
    for _ in $(seq 100); do
      kill -0 "$double" 2>/dev/null || break
      answer=$(whoami_answer "$DEMO_PORT")
      [[ "$answer" == *"\"program\":\"fake_server\",\"pid\":$double}"* ]] && break
      sleep 0.1
    done
    kill -0 "$double" 2>/dev/null && break
    wait "$double" 2>/dev/null || true
    double=""
    if ! grep -q "cannot listen on port" "$starting_log" 2>/dev/null; then
      cat "$starting_log" >&2
      echo "run.sh: the test double did not start; the program is not started" >&2
      exit 1
    fi
    state=$(port_state "$DEMO_PORT")
    [[ "$state" == listening ]] &&
      refuse "127.0.0.1:$DEMO_PORT is taken by another program, so the test double cannot listen there"
    if [[ "$state" != closing ]] || ((waited_for_closing)); then
      cat "$starting_log" >&2
      mv -f "$starting_log" "$refused_log"
      echo "run.sh: the test double cannot listen on 127.0.0.1:$DEMO_PORT, though no program listens there; the program is not started." >&2
      echo "run.sh: give the demo another port: DEMO_PORT=8181 ./scripts/run.sh --demo" >&2
      exit 1
    fi
    # A program that served there has stopped; the kernel keeps its closed
    # connections for a minute at most, and no listener may bind beside them.
    echo "run.sh: nothing listens on 127.0.0.1:$DEMO_PORT, but connections of a program that stopped are still closing there (up to a minute): waiting for them"
    waited_for_closing=1
    for _ in $(seq 750); do
      [[ "$(port_state "$DEMO_PORT")" == closing ]] || break
      sleep 0.1
    done
  done
  if [[ "$answer" != *"\"program\":\"fake_server\",\"pid\":$double}"* ]]; then
    [[ -n "$answer" ]] &&
      refuse "another program answers on 127.0.0.1:$DEMO_PORT, not the test double"
    refuse "the test double does not answer on 127.0.0.1:$DEMO_PORT (its log: $refused_log)"
  fi
  mv -f "$starting_log" "$log"
  echo "test double: 127.0.0.1:$DEMO_PORT (its log: $log)"
  echo "log in with 授权码 DEMO01, 用户名 demo, 密码 demo123"
  # In the background, so that a signal to this script ends both.
  "$BUILD_DIR/bin/Tallimer助手" "${program_args[@]}" &
  program=$!
  wait "$program"
  exit $?
fi
exec "$BUILD_DIR/bin/Tallimer助手" "${program_args[@]}"
