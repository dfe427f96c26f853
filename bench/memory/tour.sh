#!/usr/bin/env bash
# Runs tour.mjs in a room of its own: an Xvfb display, a private session bus, keyring and home
# folder, as the in-app tests do. Needs a test build (only it lets WebDriver in).
#   bash bench/memory/tour.sh [build dir, default build/test] [runs, default 3] [tours, default 3]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build/test}")
room=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-tour-bench.XXXXXX")
# The room goes when the script ends, however it ends: the runner is a child, not an exec (an
# exec would drop the trap and leave the room behind).
trap 'rm -rf "$room"' EXIT
trap 'exit 130' INT TERM HUP
# What the benchmark makes in the temporary folder (a run's home, a chat world) is in the room too.
mkdir -p "$room/tmp"
export TMPDIR="$room/tmp"
mkdir -p "$room/home" "$room/runtime" && chmod 700 "$room/runtime"
export HOME="$room/home" XDG_DATA_HOME="$room/home/.local/share" XDG_CONFIG_HOME="$room/home/.config" \
       XDG_CACHE_HOME="$room/home/.cache" XDG_RUNTIME_DIR="$room/runtime" \
       VISTREL_BINARY="$build/src/main/merovant-vistrel" VISTREL_FAKE_DESKTOP="$build/tests/e2e/fake_desktop"
unset DBUS_SESSION_BUS_ADDRESS
"$here/../../tests/support/with_display.sh" -s "-screen 0 1600x1000x24" dbus-run-session -- node "$here/tour.mjs" "${2:-3}" "${3:-3}"
