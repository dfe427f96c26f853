#!/bin/sh
# Runs a test program with a temporary folder of its own (TMPDIR), removed once the program is
# gone however it ended: ctest ends a test at its time limit by killing it, and no destructor or
# TearDown runs then. Every test program ctest runs goes through here (tests/CMakeLists.txt).
#   in_room.sh program [args...]
room=$(mktemp -d /tmp/vistrel-test.XXXXXX) || exit 1
# Other users may pass through to what a test opens to them (a socket another user reaches).
chmod 711 "$room"
setsid -f "$(dirname "$0")/sweep_after.sh" "$$" "$room" < /dev/null > /dev/null 2>&1
export TMPDIR="$room"
# The same process: the sweeper waits for the program itself.
exec "$@"
