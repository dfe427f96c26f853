#!/bin/sh
# Runs a test program in a private desktop session of its own: a fresh home folder, a private
# session bus with an unlocked keyring and, with --display, a virtual X display.
#   private_session.sh [--display] program [args...]
set -u
with_display=0
if [ "${1:-}" = "--display" ]; then with_display=1; shift; fi
tmp=$(mktemp -d /tmp/vistrel-session-XXXXXX)
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT INT TERM
# Also when ctest kills the whole run at its time limit, where no trap runs.
setsid -f "$(dirname "$0")/../support/sweep_after.sh" "$$" "$tmp" < /dev/null > /dev/null 2>&1
export HOME="$tmp/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/tmp"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
inner='printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"'
if [ "$with_display" = 1 ]; then
  "$(dirname "$0")/../support/with_display.sh" -s "-screen 0 1920x1080x24" \
    sh -c 'printf %s "${DISPLAY#:}" > "$0/display"; exec "$@"' "$tmp" \
    dbus-run-session -- sh -c "$inner" sh "$@" 2>"$tmp/stderr"
else
  dbus-run-session -- sh -c "$inner" sh "$@" 2>"$tmp/stderr"
fi
rc=$?
# The bus daemon's own complaints (fd limits) are noise; the program's errors are kept.
grep -v -e "dbus-daemon" -e "^$" "$tmp/stderr" >&2
exit $rc
