#!/usr/bin/env bash
# The whole test suite: every test in a release and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the tests that run threads under
# ThreadSanitizer, the tests against real systems (label `system`: mounts,
# daemons) once in the release build, and a short libFuzzer run of each
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

for preset in release asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600 -LE system
done

echo "=== system (release) ==="
ctest --preset release --timeout 1200 -L system

# Each fuzz target runs for FUZZ_SECONDS (default 30) from its stored corpus;
# new inputs go to build/fuzz/work, crash inputs to build/fuzz/artifacts (copy
# any crash input into tests/fuzz/corpus/<target> once it is fixed).
echo "=== fuzz ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target zova_reader_fuzz zivi_reader_fuzz convert_fuzz
fuzz_seconds=${FUZZ_SECONDS:-30}
mkdir -p build/fuzz/artifacts
# corpus folder:target
for pair in zova:zova_reader_fuzz zivi:zivi_reader_fuzz convert:convert_fuzz; do
  name=${pair%%:*}
  target=${pair#*:}
  mkdir -p "build/fuzz/work/$name"
  log="build/fuzz/$name.log"
  if ! "build/fuzz/bin/$target" -max_total_time="$fuzz_seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/artifacts/ "build/fuzz/work/$name" "tests/fuzz/corpus/$name" \
      >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target found a failure (input in build/fuzz/artifacts/)"
    exit 1
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$log" || true
  echo "fuzz: $target ran ${fuzz_seconds}s without a failure"
done
