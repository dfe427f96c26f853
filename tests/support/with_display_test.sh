#!/bin/sh
# Displays started side by side: each run gets a display of its own that it can open.
#   with_display_test.sh [runs]
set -u
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-12}
out=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-displays-XXXXXX") || exit 1
trap 'rm -rf "$out"' EXIT
mkdir "$out/tmp" && export TMPDIR="$out/tmp"
i=0
while [ "$i" -lt "$runs" ]; do
  "$here/with_display.sh" -s "-screen 0 320x240x24" \
    sh -c 'xdpyinfo > /dev/null && printf "%s\n" "$DISPLAY"' > "$out/run$i" 2>&1 &
  i=$((i + 1))
done
wait
opened=$(cat "$out"/run* | grep -c '^:[0-9][0-9]*$')
distinct=$(cat "$out"/run* | grep '^:[0-9][0-9]*$' | sort -u | wc -l)
if [ "$opened" -ne "$runs" ] || [ "$distinct" -ne "$runs" ]; then
  echo "$opened of $runs runs opened their display, $distinct displays distinct:" >&2
  cat "$out"/run* >&2
  exit 1
fi
# Each run's folder went with it.
if [ -n "$(ls "$out/tmp")" ]; then
  echo "left behind: $(ls "$out/tmp")" >&2
  exit 1
fi
echo "$runs displays side by side, each its own"
