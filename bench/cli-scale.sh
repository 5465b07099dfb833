#!/usr/bin/env bash
# Time and peak memory of zovazivi on huge input. Each measurement stands
# beside a reference run in the same script:
#   - `info --json` of a source of a million frames against `info` (text) of
#     the same source: the same reading and checking, one line per frame;
#   - `report` of a million result lines of as many sources against the same
#     million lines naming a thousand sources: the same reading and parsing,
#     almost no records; the difference is what the records cost.
# A benchmark, not a test: run it on an otherwise idle machine.
#
#   bench/cli-scale.sh                       # 1,000,000 frames and 1,000,000 lines
#   bench/cli-scale.sh --quick               # 1,000 of each, only to see that it runs
#   OLD=/path/to/zovazivi bench/cli-scale.sh # also another build, and whether its output is the same
#   ZOVAZIVI=... CLI_SCALE_INPUT=... bench/cli-scale.sh   # the programs (default build/release/bin)
#
# Peak RSS comes from /usr/bin/time (Debian package time); without it only
# the times are shown.
set -euo pipefail
cd "$(dirname "$0")/.."

count=1000000
[[ "${1:-}" == "--quick" ]] && count=1000
zovazivi=${ZOVAZIVI:-build/release/bin/zovazivi}
input=${CLI_SCALE_INPUT:-build/release/bin/cli_scale_input}
old=${OLD:-}
if [[ -z "${ZOVAZIVI:-}" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target zovazivi cli_scale_input >/dev/null
fi

work=$(mktemp -d /tmp/zovazivi-cli-scale.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$input" --source="$work/big.zova" --frames="$count" \
  --results="$work/results.jsonl" --lines="$count"
"$input" --results="$work/results-1k.jsonl" --lines="$count" --sources=1000
echo "input: $count frames ($(($(stat -c %s "$work/big.zova") / 1000000)) MB), $count lines" \
  "($(($(stat -c %s "$work/results.jsonl") / 1000000)) MB); load $(cut -d' ' -f1-3 /proc/loadavg)"

# "SECONDS MB" of one run of a command, its output thrown away.
measure() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || true
    tail -n 1 "$work/time" | awk '{ printf "%.2f %.1f\n", $1, $2 / 1024 }'
  else
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/stderr" || true
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f -\n", b - a }'
  fi
}

declare -A result
runs=(
  "info|info $work/big.zova"
  "info --json|info --json $work/big.zova"
  "report, 1,000 sources|report $work/results-1k.jsonl"
  "report, one source per line|report $work/results.jsonl"
  "report --json, one source per line|report --json $work/results.jsonl"
)
printf '%-36s %10s %10s' "command" "seconds" "peak MB"
[[ -n "$old" ]] && printf ' %10s %10s' "old s" "old MB"
printf '\n'
for run in "${runs[@]}"; do
  name=${run%%|*}
  # shellcheck disable=SC2086  # the arguments hold no spaces
  read -r secs mb < <(measure "$zovazivi" ${run#*|})
  result[$name]="$secs $mb"
  printf '%-36s %10s %10s' "$name" "$secs" "$mb"
  if [[ -n "$old" ]]; then
    # shellcheck disable=SC2086
    read -r osecs omb < <(measure "$old" ${run#*|})
    printf ' %10s %10s' "$osecs" "$omb"
  fi
  printf '\n'
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
read -r ts tm <<<"${result[info]}"
read -r js jm <<<"${result[info --json]}"
read -r rs rm <<<"${result[report, 1,000 sources]}"
read -r ds dm <<<"${result[report, one source per line]}"
echo "info --json / info: time $(ratio "$js" "$ts"), peak RSS $(ratio "$jm" "$tm")"
echo "report, one source per line / 1,000 sources: time $(ratio "$ds" "$rs"), peak RSS $(ratio "$dm" "$rm")"
if [[ "$dm" != "-" ]] && ((count > 1000)); then
  awk -v a="$dm" -v b="$rm" -v n="$count" \
    'BEGIN { printf "report: %.0f bytes of memory per further source (names of about 32 bytes)\n", (a - b) * 1048576 / (n - 1000) }'
fi

if [[ -n "$old" ]]; then
  for args in "info --json $work/big.zova" "info $work/big.zova" "report $work/results.jsonl" \
    "report --json $work/results.jsonl" "report $work/results-1k.jsonl"; do
    # shellcheck disable=SC2086
    if [[ "$("$zovazivi" $args 2>/dev/null | md5sum)" == "$("$old" $args 2>/dev/null | md5sum)" ]]; then
      echo "same output as the old build: ${args/$work\//}"
    else
      echo "OUTPUT DIFFERS from the old build: ${args/$work\//}"
    fi
  done
fi
