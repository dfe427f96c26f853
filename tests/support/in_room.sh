#!/bin/bash
# Runs a test program with a temporary folder of its own (TMPDIR), removed once the program is
# gone however it ended: ctest ends a test at its time limit by killing it, and no destructor or
# TearDown runs then. Every test program ctest runs goes through here (tests/CMakeLists.txt).
#   in_room.sh program [args...]
room=$(mktemp -d /tmp/vistrel-test.XXXXXX) || exit 1
# Other users may pass through to what a test opens to them (a socket another user reaches).
chmod 711 "$room"
setsid -f "$(dirname "$0")/sweep_after.sh" "$$" "$room" < /dev/null > /dev/null 2>&1
export TMPDIR="$room"
# Only the descriptors ctest gives: the ones a caller leaves open (a shell's, a CI runner's) differ
# from machine to machine, and a test that runs the process short of descriptors counts them. Bash
# reads this script through 255, which it closes itself as the program starts.
for open in "/proc/$$/fd"/*; do
    fd=${open##*/}
    case $fd in 0 | 1 | 2 | 255) ;; *) eval "exec $fd>&-" 2> /dev/null ;; esac
done
# The same process: the sweeper waits for the program itself.
exec "$@"
