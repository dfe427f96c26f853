#!/bin/sh
# Removes a test's room in /tmp once the script that made it is gone, however it went. ctest ends
# a test at its time limit by killing its whole process tree at once: no trap runs then, and the
# virtual display's server dies without removing its lock. Started apart from that tree
# (setsid -f), this is not killed with it.
#   sweep_after.sh <pid of the script> <room>
# A room whose script ran a virtual display holds its number in the file `display`.
pid=$1
room=$2
tail --pid="$pid" -f /dev/null 2> /dev/null
n=$(cat "$room/display" 2> /dev/null | tr -dc 0-9)
if [ -n "$n" ]; then
  lock=/tmp/.X$n-lock
  # The server goes down with the tree; give it a moment, and leave a display still served.
  tries=100
  while [ "$tries" -gt 0 ]; do
    server=$(tr -dc 0-9 < "$lock" 2> /dev/null)
    if [ -z "$server" ] || ! kill -0 "$server" 2> /dev/null; then
      [ -n "$server" ] && rm -f "$lock" "/tmp/.X11-unix/X$n"
      break
    fi
    tries=$((tries - 1))
    sleep 0.1
  done
fi
rm -rf "$room"
