#!/bin/sh
# Runs a command on a virtual X display of its own:
#   with_display.sh [-s "server arguments"] command [args...]
# The server takes a free display number itself and says which once it accepts connections
# (-displayfd), so runs started side by side never pick the same one: a number chosen before the
# server starts (xvfb-run -a) can be chosen by two runs at once, and the second then talks to the
# first one's display and is refused. Only this run's cookie opens the display.
set -u
server_args="-screen 0 1920x1080x24"
if [ "${1:-}" = "-s" ]; then server_args=$2; shift 2; fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-display-XXXXXX") || exit 1
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
# One cookie for whichever number the server takes: a wildcard entry.
: > "$dir/auth"
printf 'ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 %s\n' "$(mcookie)" |
  xauth -q -f "$dir/auth" nmerge - || exit 1
# shellcheck disable=SC2086 # the server's arguments are words
Xvfb -displayfd 3 -auth "$dir/auth" -nolisten tcp $server_args 3> "$dir/number" 2> "$dir/log" &
server=$!
# The number is written once the server is ready; a server that cannot start ends instead.
until [ -s "$dir/number" ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "the virtual display did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.02
done
# Not exec: the server goes when the command ends, through the trap above.
DISPLAY=":$(cat "$dir/number")" XAUTHORITY="$dir/auth" "$@"
