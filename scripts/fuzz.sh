#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz, and runs each one.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); 0 only replays the stored corpus (fuzz/corpus/TARGET). New
# inputs go to build/fuzz/corpus/TARGET, never into the tree; an input that breaks a target is
# kept as build/fuzz/findings/TARGET-crash-... and the script fails. Targets: mcp_line
# json_reader url_parser aitools_plan toml_path unified_diff loopback_request minisign
# bridge_request (all by default). With VISTREL_BUILD_ONLY=1 it only builds them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(mcp_line json_reader url_parser aitools_plan toml_path unified_diff
  loopback_request minisign bridge_request)

# Debian's clang-16 offers <expected> from libstdc++ 12 only when it is told that it has
# concepts; the assertions stay on (no NDEBUG), so a library's assertion counts as a finding.
flags="-U__cpp_concepts -D__cpp_concepts=202002L -fsanitize=fuzzer-no-link,address,undefined"
flags+=" -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
out="$here/build/fuzz"
# VISTREL_WEB_DIST names another copy of the web interface to embed.
web_dist=${VISTREL_WEB_DIST:-$here/web/dist-test}
[ -d "$web_dist" ] || web_dist="$here/web/dist"
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVISTREL_FUZZ=ON -DVISTREL_BUILD_TESTS=OFF -DVISTREL_WEB_DIST="$web_dist" >/dev/null
cmake --build "$out" --target fuzz_all
[ "${VISTREL_BUILD_ONLY:-}" = 1 ] && exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$out/findings"
failed=()
for t in "${targets[@]}"; do
  work="$out/corpus/$t"
  mkdir -p "$work"
  if [ "$seconds" = 0 ]; then
    args=(-runs=0 "$here/fuzz/corpus/$t")
  else
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work"
      "$here/fuzz/corpus/$t")
  fi
  if "$out/fuzz/fuzz_$t" -artifact_prefix="$out/findings/$t-" "${args[@]}" >"$out/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$t.log" | grep -o '[0-9]*$' || echo replayed) runs, no finding"
  else
    echo "fuzz $t: FINDING (see $out/$t.log)"
    tail -n 30 "$out/$t.log"
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets with findings: ${failed[*]}"; exit 1; }
