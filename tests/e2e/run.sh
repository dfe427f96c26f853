#!/usr/bin/env bash
# Runs node tests against the real program in a sealed room: its own Xvfb display, its own
# D-Bus session and its own home folder (so keyring, data and single-instance state are fresh).
#   tests/e2e/run.sh <program> <test file>...
set -euo pipefail
binary=$(realpath "$1")
shift
room=$(mktemp -d /tmp/vistrel-e2e.XXXXXX)
trap 'rm -rf "$room"' EXIT
mkdir -p "$room/home"
export HOME="$room/home" XDG_DATA_HOME="$room/home/.local/share" XDG_CONFIG_HOME="$room/home/.config" \
       XDG_CACHE_HOME="$room/home/.cache" XDG_RUNTIME_DIR="$room/runtime" VISTREL_BINARY="$binary"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node --test --test-concurrency=1 "$@"
