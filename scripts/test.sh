#!/usr/bin/env bash
# Builds the test build, checks the format and lint of the C++ sources, and runs every test:
# unit tests, the web interface's tests and the end-to-end runs of the real program (under Xvfb
# and a private D-Bus session, set up by the tests themselves); then the unit tests under
# sanitizers, and each fuzz target briefly.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh" test
"$here/scripts/lint.sh" "$here/build/test"
cd "$here/build/test"
# A failed test runs once more before the run fails. On a loaded machine two in-app tests still
# fail now and then, for reasons not yet found: the Needs-you test finds WebKitWebDriver
# answering nothing after its first test (the program, its page and the driver all idle, no page
# process ended), and the This computer walk finds no VM after creating one or the runner not
# running after Check again.
ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2
# The test programs of the areas that read outside input or serve peers, again under
# AddressSanitizer and UndefinedBehaviorSanitizer (all of them take longer than CI may; run
# scripts/sanitize.sh alone for that).
"$here/scripts/sanitize.sh" address common_tests mcp_tests aitools_tests loopback_tests
# Each fuzz target for a few seconds: its stored corpus and a little around it.
"$here/scripts/fuzz.sh" "${VISTREL_FUZZ_SECONDS:-5}"
