#!/usr/bin/env bash
# Builds the unit tests with sanitizers and runs them.
#
#   scripts/sanitize.sh [address|thread] [TEST_PROGRAM...]
#
# address (the default): AddressSanitizer and UndefinedBehaviorSanitizer, in build/asan.
# thread: ThreadSanitizer, in build/tsan. Only the test programs of the areas are built and run
# (not the program, the end-to-end runs or the web interface's tests), all of them unless some
# are named (such as mcp_tests); any report fails the test that caused it. With
# VISTREL_BUILD_ONLY=1 it only builds them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-address}
shift || true
case "$kind" in
  address)
    out="$here/build/asan"
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$here/scripts/sanitizer-suppressions/leaks.txt:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ;;
  thread)
    out="$here/build/tsan"
    flags="-fsanitize=thread"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/sanitizer-suppressions/threads.txt"
    ;;
  *) echo "usage: $0 [address|thread]" >&2; exit 2 ;;
esac
flags+=" -fno-omit-frame-pointer -g -O1"

# VISTREL_WEB_DIST names another copy of the test build's web interface to embed.
web_dist=${VISTREL_WEB_DIST:-$here/web/dist-test}
[ -d "$web_dist" ] || (cd "$here/web" && npm run --silent build:test >/dev/null)
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVISTREL_TEST_HOOKS=ON -DVISTREL_BUILD_TESTS=ON -DVISTREL_WEB_DIST="$web_dist" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ninja -C "$out" -t targets all | sed -n 's/^\([a-z0-9_]*_tests\): phony$/\1/p' |
    grep -v '^cmake_')
fi
# The programs that ctest runs first, as fixtures, for the tests of the chosen ones.
fixtures=()
if [[ " ${targets[*]} " == *" lib_tests "* ]]; then fixtures+=(vistrel_contract_dump); fi
cmake --build "$out" --target "${targets[@]}" "${fixtures[@]}"
[ "${VISTREL_BUILD_ONLY:-}" = 1 ] && exit 0
# The tests of the programs built, as gtest listed them for ctest.
pattern=$(for t in "${targets[@]}"; do cat "$out"/tests/*/"$t"\[*\]_tests.cmake 2>/dev/null || true; done |
  sed -n 's/^add_test( *\[=\[\([^]]*\)\]=\].*/^\1$/p' | sed 's/\./\\./g' | paste -sd '|')
cd "$out"
# Left out: tests that measure speed (which the sanitizers change).
skip='LinearTime$'
ctest --output-on-failure -j"${VISTREL_SANITIZE_JOBS:-$(nproc)}" --timeout 600 -R "$pattern" -E "$skip"
