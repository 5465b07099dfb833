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

# Each build is a workflow of CMakePresets.json: configure, build, test (the
# test presets leave out the label `system` and give each test 600 s; tsan's
# takes the label `threads`). Presets cannot ask for the number of cores, so
# builds and tests get it from the environment.
for preset in release asan tsan; do
  echo "=== $preset ==="
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs cmake --workflow --preset "$preset"
done

# One test at a time, 1200 s each, in the release build made above.
echo "=== system (release) ==="
ctest --preset system

# Each fuzz target runs for FUZZ_SECONDS (default 30) from its stored corpus;
# new inputs go to build/fuzz/work, crash inputs to build/fuzz/artifacts (copy
# any crash input into tests/fuzz/corpus/<target> once it is fixed).
echo "=== fuzz ==="
CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --workflow --preset fuzz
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
