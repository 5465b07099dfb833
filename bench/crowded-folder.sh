#!/usr/bin/env bash
# The cost per file of converting into a crowded output folder: SOURCES
# small sources (one 8x8 frame each, default 1000, their indexes under their
# exact .zoi names) converted by one `zovazivi convert --threads 1` into
# folders that already hold 0, 10,000 and 100,000 other files. Prints the
# milliseconds per file (median of ROUNDS runs, default 3, the folders taken
# in turn round by round) and each folder's ratio to the empty one. A
# benchmark, not a test: the ratio is what counts, and it should stay near 1.
# With NO_DISK_WAIT=1 the conversion runs with its waits for the disk taken
# out (build/release/lib/no_disk_wait.so preloaded: fsync and the like return
# at once), which leaves the work that a crowded folder could add to.
#
#   [ZOVAZIVI=build/release/bin/zovazivi] [SOURCES=1000] [ROUNDS=3] [NO_DISK_WAIT=1] \
#     bench/crowded-folder.sh [FILES...]
set -euo pipefail
cd "$(dirname "$0")/.."
zovazivi=$(realpath -e -- "${ZOVAZIVI:-build/release/bin/zovazivi}")
sources=${SOURCES:-1000}
rounds=${ROUNDS:-3}
if (($# == 0)); then set -- 0 10000 100000; fi
preload=""
if [[ -n ${NO_DISK_WAIT:-} ]]; then
  preload=$(realpath -e -- build/release/lib/no_disk_wait.so)
fi

work=$(mktemp -d /tmp/zovazivi-crowded.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
printf 'P5 8 8 255\n%s' "$(head -c 64 /dev/zero | tr '\0' 'x')" | cjpeg >"$work/f.jpg"
"$zovazivi" pack -o "$work/one.zova" "$work/f.jpg" >/dev/null
for ((i = 0; i < sources; i++)); do
  name=$(printf 's%05d' "$i")
  cp "$work/one.zova" "$work/src/$name.zova"
  cp "$work/one.zoi" "$work/src/$name.zoi"
done
for files in "$@"; do
  mkdir "$work/out-$files"
  if ((files > 0)); then
    (cd "$work/out-$files" && seq -f 'other-%06g.dat' "$files" | xargs touch)
  fi
done
sync

declare -A times
for ((round = 0; round < rounds; round++)); do
  for files in "$@"; do
    out=$work/out-$files
    find "$out" -maxdepth 1 -name 's*.zivi' -delete -o -maxdepth 1 -name 's*.dex' -delete
    sync
    start=$(date +%s.%N)
    LD_PRELOAD=$preload "$zovazivi" convert --threads 1 -o "$out" "$work"/src/*.zova \
      >"$work/log" 2>&1 ||
      { cat "$work/log"; exit 1; }
    end=$(date +%s.%N)
    done=$(grep -c $'\t完成\t' "$work/log" || true)
    ((done == sources)) || { echo "only $done of $sources ended 完成" >&2; exit 1; }
    times[$files]+="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') "
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "$sources sources, $rounds rounds, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "${preload:+without disk waits, }$zovazivi"
printf '%-26s %10s %8s\n' "files already in the folder" "ms/file" "ratio"
reference=""
for files in "$@"; do
  seconds=$(echo "${times[$files]}" | median)
  per=$(awk -v s="$seconds" -v n="$sources" 'BEGIN { printf "%.3f", 1000 * s / n }')
  [[ -n $reference ]] || reference=$per
  printf '%-26s %10s %8s\n' "$files" "$per" \
    "$(awk -v a="$per" -v b="$reference" 'BEGIN { printf "%.2f", a / b }')"
done
