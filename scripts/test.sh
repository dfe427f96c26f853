#!/usr/bin/env bash
# Builds the test build, checks the format and lint of the C++ sources, and runs every test:
# unit tests, the web interface's tests and the end-to-end runs of the real program (under Xvfb
# and a private D-Bus session, set up by the tests themselves).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh" test
"$here/scripts/lint.sh" "$here/build/test"
cd "$here/build/test"
ctest --output-on-failure -j"$(nproc)" --timeout 600
