#!/usr/bin/env bash
# Builds the web interface and the program.
#   scripts/build.sh release   -> build/release (what people run)
#   scripts/build.sh test      -> build/test (with the test hooks; what the tests run)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) hooks=OFF; tests=OFF; web_build=build; web_dist=dist ;;
  # Test builds embed the web interface built for tests: its services are the fake platform
  # that a test names when it starts the program.
  test) hooks=ON; tests=ON; web_build=build:test; web_dist=dist-test ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac
# A test build embeds only the interface built for tests: the release bundle is not built, and
# its type check runs beside the bundling.
if [ "$web_build" = build ]; then
  (cd "$here/web" && npm run --silent build >/dev/null)
else
  (cd "$here/web" && { npm run --silent typecheck & checking=$!; npm run --silent "$web_build" >/dev/null; wait $checking; })
fi
cmake -S "$here" -B "$here/build/$kind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVISTREL_TEST_HOOKS=$hooks -DVISTREL_BUILD_TESTS=$tests -DVISTREL_WEB_DIST="$here/web/$web_dist" >/dev/null
cmake --build "$here/build/$kind"
