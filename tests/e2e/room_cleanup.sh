#!/usr/bin/env bash
# tests/e2e/run.sh leaves nothing in /tmp: neither its room (home, keyring, data, what a test made
# in the temporary folder) nor its display's lock, when the tests end and when ctest kills the
# whole run at its time limit (as ctest does: every process of the tree stopped, then killed, so no
# trap runs).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
note=$(mktemp /tmp/vistrel-room-note.XXXXXX)
trap 'rm -f "$note"' EXIT
failures=0

tree() {  # the process and all its descendants
  echo "$1"
  for child in $(ps -o pid= --ppid "$1"); do tree "$child"; done
}

gone_within() {  # path, seconds
  local end=$((SECONDS + $2))
  while [ -e "$1" ]; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

for how in end killed; do
  : > "$note"
  if [ "$how" = end ]; then
    VISTREL_ROOM_NOTE=$note "$here/run.sh" /bin/true "$here/tools/room_probe.mjs" > /dev/null 2>&1
  else
    VISTREL_ROOM_NOTE=$note VISTREL_ROOM_HANG=1 "$here/run.sh" /bin/true "$here/tools/room_probe.mjs" \
      > /dev/null 2>&1 &
    run=$!
    end=$((SECONDS + 60))
    until [ "$(wc -l < "$note")" = 3 ] || [ $SECONDS -ge $end ]; do sleep 0.1; done
    pids=$(tree "$run")
    kill -STOP $pids 2> /dev/null
    kill -KILL $pids 2> /dev/null
    wait "$run" 2> /dev/null
  fi
  home=$(sed -n 1p "$note")
  display=$(sed -n 2p "$note")
  made=$(sed -n 3p "$note")
  room=${home%/home}
  if [ -z "$home" ] || [ -z "$display" ] || [ -z "$made" ]; then
    echo "FAIL $how: the probe did not run"; failures=$((failures + 1)); continue
  fi
  case "$made" in
    "$room"/*) echo "ok   $how: the temporary folder is in the room" ;;
    *) echo "FAIL $how: $made is outside the room"; failures=$((failures + 1)); rm -rf "$made" ;;
  esac
  # One generous bound for the sweep that follows a kill.
  for left in "$room" "/tmp/.X${display#:}-lock"; do
    if gone_within "$left" 60; then
      echo "ok   $how: $left removed"
    else
      echo "FAIL $how: $left is left behind"; failures=$((failures + 1))
    fi
  done
done
# A unit test program's temporary folder (tests/support/in_room.sh) goes the same way when the
# program is killed.
: > "$note"
"$here/../support/in_room.sh" sh -c 'mkdir "$TMPDIR/made" && echo "$TMPDIR" > "$0" && exec sleep 1000' "$note" &
run=$!
end=$((SECONDS + 60))
until [ -s "$note" ] || [ $SECONDS -ge $end ]; do sleep 0.1; done
kill -KILL "$run" 2> /dev/null
wait "$run" 2> /dev/null
room=$(cat "$note")
case "$room" in
  /tmp/vistrel-test.*)
    if gone_within "$room" 60; then echo "ok   unit: $room removed"; else
      echo "FAIL unit: $room is left behind"; failures=$((failures + 1)); fi ;;
  *) echo "FAIL unit: the program had no room of its own ($room)"; failures=$((failures + 1)) ;;
esac
exit $((failures > 0))
