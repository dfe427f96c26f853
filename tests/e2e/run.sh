#!/usr/bin/env bash
# Runs node tests against the real program in a sealed room: its own Xvfb display, its own
# D-Bus session and its own home folder (so keyring, data and single-instance state are fresh).
#   tests/e2e/run.sh <program> <test file>...
# The room is removed when the tests end, and also when ctest kills the run at its time limit
# (tests/support/sweep_after.sh).
set -euo pipefail
binary=$(realpath "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
room=$(mktemp -d /tmp/vistrel-e2e.XXXXXX)
trap 'rm -rf "$room"' EXIT
setsid -f "$here/../support/sweep_after.sh" "$$" "$room" < /dev/null > /dev/null 2>&1
mkdir -p "$room/home" "$room/tmp"
# The temporary folder is the room's too: whatever a test, a stand-in or the program puts there
# goes with the room, also when the run is killed before a test could remove it.
export HOME="$room/home" XDG_DATA_HOME="$room/home/.local/share" XDG_CONFIG_HOME="$room/home/.config" \
       XDG_CACHE_HOME="$room/home/.cache" XDG_RUNTIME_DIR="$room/runtime" TMPDIR="$room/tmp" VISTREL_BINARY="$binary"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
# Not exec: the trap above must outlive the runner.
"$here/../support/with_display.sh" -s "-screen 0 1600x1000x24" \
  sh -c 'printf %s "${DISPLAY#:}" > "$0/display"; exec "$@"' "$room" \
  dbus-run-session -- node --test --test-concurrency=1 "$@"
