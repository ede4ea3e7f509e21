#!/bin/sh
# wine_session.sh SECONDS TITLE PROGRAM [ARGS...]
# Runs PROGRAM under wine in $WINEPREFIX for at most SECONDS and exits with
# its exit code (124 at the time-out). With a TITLE other than "-", it runs
# on the caller's X display and presses Return on every window of that
# title until the program ends (message boxes block), then ends the
# prefix's wine server, whose desktop is bound to this display.
# SHOT_COMMAND, when set, is run once with the first such window's id
# before it is dismissed (a screenshot).
seconds=$1
title=$2
shift 2
wine "$@" &
pid=$!
end=$(($(date +%s) + seconds))
shot_done=
while kill -0 "$pid" 2>/dev/null; do
  if [ "$(date +%s)" -ge "$end" ]; then
    echo "wine_session: no end after ${seconds}s: $*" >&2
    wineserver -k
    wait "$pid"
    exit 124
  fi
  if [ "$title" != - ]; then
    for w in $(xdotool search --name "^$title\$" 2>/dev/null); do
      if [ -n "${SHOT_COMMAND:-}" ] && [ -z "$shot_done" ]; then
        sleep 1
        $SHOT_COMMAND "$w"
        shot_done=1
      fi
      xdotool key --window "$w" Return 2>/dev/null
    done
  fi
  sleep 0.1
done
wait "$pid"
rc=$?
[ "$title" != - ] && wineserver -k
exit $rc
