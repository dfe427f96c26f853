#!/usr/bin/env bash
# The format and lint checks that CI runs:
#   - the native layers (scripts/check-native-layers.mjs): every `#include "area/…"` points to
#     its own area or further down the table;
#   - clang-format (the committed .clang-format) over every C++ file of the repository;
#   - clang-tidy (the committed .clang-tidy) over the sources in src/ and context/ whose inputs
#     changed since it last found them clean, in parallel,
#     with the compile commands of a build (the test build by default).
#   scripts/lint.sh [build folder]
# clang-tidy 16, because clang-tidy 14 cannot read libstdc++ 12's std::expected (it lacks
# conditionally trivial special members); that header also wants the C++20 concepts level that
# clang 16 has but does not announce, hence the -D below.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/test}" && pwd)
jobs=${LINT_JOBS:-$(nproc)}
cd "$here"

node scripts/check-native-layers.mjs "$here"

started=$(date +%s)
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 clang-format --dry-run -Werror
echo "clang-format: clean ($(($(date +%s) - started)) s)"

# clang-tidy looks only at the sources whose inputs changed since it last found them clean
# (scripts/tidy-cache.mjs; VISTREL_TIDY_CACHE names the folder of results, shared by the
# checkouts of this machine): everything where nothing is stored, a few files after a change.
started=$(date +%s)
tidy_args=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L)
cache=${VISTREL_TIDY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vistrel/clang-tidy}
pending=$(node scripts/tidy-cache.mjs pending "$build" "$cache" "^$here/(src|context)/.*\.cpp$" "${tidy_args[@]}" \
  2> "$build/clang-tidy.count")
all=$(cat "$build/clang-tidy.count")
count=$(printf '%s' "$pending" | grep -c . || true)
if [ "$count" = 0 ]; then
  echo "clang-tidy: clean (all $all files unchanged since checked)"
  exit 0
fi
# One regex naming exactly the pending files.
files=$(printf '%s\n' "$pending" | sed -e 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|')
run-clang-tidy-16 -quiet -p "$build" -j "$jobs" -clang-tidy-binary clang-tidy-16 "${tidy_args[@]}" \
  "^($files)$" > "$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u
  echo "clang-tidy: findings above (whole output in $build/clang-tidy.log)"
  exit 1
}
printf '%s\n' "$pending" | node scripts/tidy-cache.mjs store "$build" "$cache" "${tidy_args[@]}"
echo "clang-tidy: clean ($count of $all files checked, $(($(date +%s) - started)) s)"
