#!/usr/bin/env bash
# The mode choice of the real program: only a first argument of exactly "mcp" gives the relay,
# which exits 0 at the end of its input without loading any GTK or WebKit library; every other
# command line goes to the desktop application (here without a display, so it stops early, but
# only after it loaded GTK).
set -uo pipefail
binary=$1
room=$(mktemp -d /tmp/vistrel-mode.XXXXXX)
trap 'rm -rf "$room"' EXIT
export HOME="$room" XDG_DATA_HOME="$room/data" XDG_CONFIG_HOME="$room/config" XDG_CACHE_HOME="$room/cache"
unset DISPLAY WAYLAND_DISPLAY
failures=0

gui_libraries() {  # prints the GTK/WebKit libraries the run loaded
  grep -oE "lib(gtk-3|webkit2gtk-4\.1)\.so[.0-9]*" "$room/trace.log" | sort -u
}

relay_cases=("mcp" "mcp --background" "mcp MCP extra")
desktop_cases=("MCP" "mcpx" "x mcp" "--background" "")
for args in "${relay_cases[@]}"; do
  LD_DEBUG=files LD_DEBUG_OUTPUT="$room/ld" timeout 20 "$binary" $args </dev/null >/dev/null 2>&1
  status=$?
  cat "$room"/ld.* > "$room/trace.log" 2>/dev/null; rm -f "$room"/ld.*
  if [ $status -ne 0 ] || [ -n "$(gui_libraries)" ]; then
    echo "FAIL relay '$args': status $status, loaded: $(gui_libraries | tr '\n' ' ')"; failures=$((failures+1))
  else
    echo "ok   relay '$args'"
  fi
done
for args in "${desktop_cases[@]}"; do
  LD_DEBUG=files LD_DEBUG_OUTPUT="$room/ld" timeout 20 "$binary" $args </dev/null >/dev/null 2>&1
  cat "$room"/ld.* > "$room/trace.log" 2>/dev/null; rm -f "$room"/ld.*
  if [ -z "$(gui_libraries)" ]; then
    echo "FAIL desktop '$args': no GTK loaded"; failures=$((failures+1))
  else
    echo "ok   desktop '$args'"
  fi
done
# The executable itself needs no GUI library: the desktop part is loaded from inside it.
if readelf -d "$binary" | grep -qE "gtk|webkit|gdk"; then
  echo "FAIL the executable links a GUI library"; failures=$((failures+1))
fi
exit $failures
