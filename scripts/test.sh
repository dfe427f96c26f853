#!/usr/bin/env bash
# Builds the test build, checks the format and lint of the C++ sources, and runs every test:
# unit tests, the web interface's tests and the end-to-end runs of the real program (under Xvfb
# and a private D-Bus session, set up by the tests themselves); then the unit tests under
# sanitizers, and each fuzz target briefly.
#
# The in-app tests run one at a time (they share the browser lock) and leave cores idle, so the
# lint and the sanitizer and fuzz builds run beside the tests at a lower priority; their output
# is shown when they fail. Each step's time is printed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)
times=()
step() { times+=("$1: $(($(date +%s) - $2)) s"); }

t=$(date +%s)
"$here/scripts/build.sh" test
step "test build" "$t"

# The areas that read outside input or serve peers, again under AddressSanitizer and
# UndefinedBehaviorSanitizer (all of them take longer than CI may; run scripts/sanitize.sh alone
# for that).
sanitized=(common_tests mcp_tests aitools_tests loopback_tests)
# The web tests build the page again while the side builds run: those embed a copy of it.
rm -rf "$here/build/side-web" && cp -a "$here/web/dist-test" "$here/build/side-web"
export VISTREL_WEB_DIST="$here/build/side-web"
side_log=$(mktemp)
trap 'rm -f "$side_log"' EXIT
(
  renice -n 10 -p "$BASHPID" > /dev/null
  t=$(date +%s)
  "$here/scripts/lint.sh" "$here/build/test"
  echo "lint: $(($(date +%s) - t)) s"
  t=$(date +%s)
  VISTREL_BUILD_ONLY=1 "$here/scripts/sanitize.sh" address "${sanitized[@]}"
  VISTREL_BUILD_ONLY=1 "$here/scripts/fuzz.sh"
  echo "sanitizer and fuzz builds: $(($(date +%s) - t)) s"
) > "$side_log" 2>&1 &
side=$!

t=$(date +%s)
cd "$here/build/test"
tests_ok=1
ctest --output-on-failure -j"$(nproc)" --timeout 600 || tests_ok=0
step "tests" "$t"

t=$(date +%s)
side_ok=1
wait "$side" || side_ok=0
step "waiting for the lint and builds beside the tests" "$t"
grep -E "^(clang-format|clang-tidy|lint|sanitizer and fuzz builds):" "$side_log" || true
if [ "$side_ok" = 0 ]; then
  cat "$side_log"
  echo "The lint or the sanitizer and fuzz builds failed (output above)."
  exit 1
fi
[ "$tests_ok" = 1 ] || exit 1

t=$(date +%s)
"$here/scripts/sanitize.sh" address "${sanitized[@]}"
step "sanitizer tests" "$t"
# Each fuzz target for a few seconds: its stored corpus and a little around it.
t=$(date +%s)
"$here/scripts/fuzz.sh" "${VISTREL_FUZZ_SECONDS:-5}"
step "fuzz" "$t"
printf '%s\n' "${times[@]}" "all: $(($(date +%s) - started)) s on $(nproc) cores"
