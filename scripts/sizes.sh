#!/usr/bin/env bash
# The 10 longest files and the 10 longest functions of the native C++ (src/) and of the page's
# TypeScript (web/src, without tests), for the working tree or for a revision:
#   scripts/sizes.sh          the working tree as it stands
#   scripts/sizes.sh REV      the tree at REV (any name git knows: a commit, a branch, main~3)
# A revision's src/ and web/src are unpacked by `git archive` into a temporary folder; the
# measuring is web/scripts/sizes.mjs (its head says how functions are found and counted). It
# needs the page's node_modules (for the TypeScript compiler) and Universal Ctags for the C++
# functions (without it the C++ function list says it was not measured).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
measure="$here/web/scripts/sizes.mjs"
if [ $# -gt 1 ]; then echo "usage: $0 [REV]" >&2; exit 2; fi
if [ $# -eq 0 ]; then
  exec node "$measure" "$here" "Sizes of the working tree ($(git -C "$here" rev-parse --short HEAD) and changes)"
fi
rev=$(git -C "$here" rev-parse --verify --quiet "$1^{commit}") || { echo "$0: no such revision: $1" >&2; exit 2; }
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
git -C "$here" archive "$rev" -- src web/src | tar -x -C "$tree"
node "$measure" "$tree" "Sizes at $(git -C "$here" log -1 --format='%h (%ad, %s)' --date=short "$rev")"
