#!/usr/bin/env bash
# Per-node rate of an archive conversion split into shards: T tasks, each a
# `zovazivi convert --shard K/T --tree --threads 1` process on its own part of
# the list, for each T given (default 1 2 4). Sources: COPIES copies (default
# 4) of the demo set in folders of their own (only the sources whose name
# matches PATTERN, e.g. 'survey*' for the one that is halved), read into the
# page cache first.
#
#   [ZOVAZIVI=build/release/bin/zovazivi] bench/shard-rate.sh [TASKS...]
set -euo pipefail
cd "$(dirname "$0")/.."
zovazivi=$(realpath -e -- "${ZOVAZIVI:-build/release/bin/zovazivi}")
if (($# == 0)); then set -- 1 2 4; fi
copies=${COPIES:-4}

work=$(mktemp -d /tmp/zovazivi-shard-rate.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$zovazivi" sample -o "$work/src/0" >/dev/null
for ((c = 1; c < copies; c++)); do
  mkdir -p "$work/src/$c"
  cp "$work/src/0"/* "$work/src/$c/"
done
find "$work/src" -name "${PATTERN:-*}.zova" -print0 >"$work/list"
files=$(tr -cd '\0' <"$work/list" | wc -c)
bytes=$(tr '\0' '\n' <"$work/list" | sed 's/\.zova$//' | while IFS= read -r f; do
  stat -c %s "$f.zova" "$f.zoi"
done | awk '{s += $1} END {print s}')

echo "sources: $files files, $((bytes / 1000000)) MB; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
for tasks in "$@"; do
  rm -rf "$work/out"
  mkdir -p "$work/out"
  cat "$work"/src/*/* >/dev/null
  sync
  start=$(date +%s.%N)
  pids=()
  for ((k = 0; k < tasks; k++)); do
    "$zovazivi" convert --from "$work/list" --null --tree "$work/src" -o "$work/out" \
      --shard "$k/$tasks" --threads 1 --json >"$work/r$k.jsonl" 2>/dev/null &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  end=$(date +%s.%N)
  awk -v t="$tasks" -v s="$start" -v e="$end" -v f="$files" -v b="$bytes" 'BEGIN {
    d = e - s
    printf "tasks %d: %.1f s, %.2f files/s, %.0f MB/s of source\n", t, d, f / d, b / d / 1e6
  }'
done
