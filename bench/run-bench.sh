#!/usr/bin/env bash
# Frames per second of our conversion on generated frames, against the bare
# single-thread TurboJPEG loop (the per-core reference), the same bare calls
# in one process per core (the ceiling), the tools a user would pick instead
# (two jobs at a time) and cp; with the ratios and our peak RSS. A benchmark,
# not a test: run it on an otherwise idle machine.
#
#   bench/run-bench.sh           # 60 frames of 4096x3000 q85, 400 of 1920x1080
#   ROUNDS=3 bench/run-bench.sh  # fewer rounds of the whole commands (default 5)
#   WIDE_FRAMES=100 QUALITY=90 HD_FRAMES=500 bench/run-bench.sh  # other sources
#   bench/run-bench.sh --quick   # tiny frames, one round, to check that it still runs
#   PASS_REPEAT=16 bench/run-bench.sh  # pass-through source of 16 x HD_FRAMES frames
#
# Two measurements of ours: the frame loop alone (frame_pipeline_bench, frames
# from memory into one output file, 1 thread and one per core) and the whole
# `zovazivi convert` of a source packed from the same frames.
# Peers: scripts/install-deps.sh --bench (imagemagick, libvips-tools, time).
set -euo pipefail
cd "$(dirname "$0")/.."

quality=${QUALITY:-85}
if [[ "${1:-}" == "--quick" ]]; then
  wide=2100x64 wide_frames=12 hd=320x240 hd_frames=20 rounds=${ROUNDS:-1}
else
  wide=4096x3000 wide_frames=${WIDE_FRAMES:-60} hd=1920x1080 hd_frames=${HD_FRAMES:-400}
  rounds=${ROUNDS:-5}
fi
jobs=2
# The conversion halves on one thread per core by default; the ceiling runs
# one process per core.
cores=$(nproc)
work=build/bench-work
bin=build/release/bin
no_disk_wait=$PWD/build/release/lib/no_disk_wait.so
# The pass-through source carries the 1920x1080 frames this many times over.
pass_repeat=${PASS_REPEAT:-1}

cmake --preset release >/dev/null
cmake --build --preset release --target frame_pipeline_bench halving_ceiling_bench zovazivi \
  no_disk_wait >/dev/null
rm -rf "$work"
mkdir -p "$work"
sync

value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", n / (b - a) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
line() { printf '%-34s %s\n' "$1" "$2"; }

# The frame loop and the bare reference; the frames are dumped for the rest.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"$bin/frame_pipeline_bench" --frame="$wide" --frames="$wide_frames" --quality="$quality" \
  --work="$work/wide" --dump >"$work/wide.txt"
"$bin/frame_pipeline_bench" --frame="$wide" --frames=$((wide_frames / 4 + 1)) --quality="$quality" \
  --work="$work/wide-short" --skip-bare >"$work/wide-short.txt"
"$bin/frame_pipeline_bench" --frame="$hd" --frames="$hd_frames" --work="$work/hd" --dump \
  >"$work/hd.txt"

sync  # no writeback of the dumped frames while the rest runs
half_w=$(((${wide%x*} + 1) / 2)) half_h=$(((${wide#*x} + 1) / 2))

# Every whole command runs $rounds times, the commands alternated round by
# round so that a slow spell of the machine hits each of them alike; the
# figures are medians. Each step starts after a sync, with its output gone.
declare -A times rss
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
secs() { echo "${times[$1]:-}" | median; }
# "fastest-slowest" frames/s of the rounds of $2 for $1 frames.
spread() { echo "${times[$2]:-}" | tr ' ' '\n' | grep . | sort -g |
  awk -v n="$1" 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.0f-%.0f", n / lo, n / hi }'; }
fps() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.2f", n / s; else print "-" }'; }
# Seconds and peak RSS (the largest of the rounds) of one command.
timed() {
  local name=$1
  shift
  local start end
  start=$(now)
  /usr/bin/time -f '%M' -o "$work/$name.rss" "$@" >/dev/null
  end=$(now)
  times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') "
  local mb
  mb=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/$name.rss")
  if [[ -z "${rss[$name]:-}" ]] || awk -v a="$mb" -v b="${rss[$name]}" 'BEGIN { exit !(a > b) }'; then
    rss[$name]=$mb
  fi
}
fresh() { rm -rf "$@"; sync; }

# The whole conversion of a source packed from the same frames.
"$bin/zovazivi" pack -o "$work/wide.zova" "$work"/wide/frames/*.jpg >/dev/null
hd_files=()
for ((k = 0; k < pass_repeat; k++)); do hd_files+=("$work"/hd/frames/*.jpg); done
"$bin/zovazivi" pack -o "$work/hd.zova" "${hd_files[@]}" >/dev/null
pass_frames=${#hd_files[@]}
mkdir -p "$work/out"
has_threads=
if "$bin/zovazivi" convert --help | grep -q -- --threads; then has_threads=1; fi

# Runs one peer over every frame, $jobs at a time: $1 names it, $2 is a shell
# command on "$src" (a frame) and "$dst" (its output file), $3 the tool.
declare -A peer_ok
run_peer() {
  local name=$1 cmd=$2 out="$work/peer-$1"
  if ! command -v "$3" >/dev/null 2>&1; then
    echo "peer $name: $3 not installed (scripts/install-deps.sh --bench)" >&2
    return
  fi
  fresh "$out"
  mkdir -p "$out"
  local start end
  start=$(now)
  find "$work/wide/frames" -name '*.jpg' -print0 |
    xargs -0 -P "$jobs" -I{} sh -c 'src=$1; dst=$2/$(basename "$1"); '"$cmd" _ {} "$out"
  end=$(now)
  # A peer that halves wrongly (or not at all) must not win on time.
  local first size
  first=$(find "$out" -name '*.jpg' | sort | head -n 1)
  size=$(djpeg -grayscale "$first" 2>/dev/null | head -c 20 | sed -n 2p || true)
  if [[ "$size" != "$half_w $half_h" ]]; then
    echo "peer $name: output is '$size', expected '$half_w $half_h'; not counted" >&2
    peer_ok[$name]=no
    return
  fi
  [[ "${peer_ok[$name]:-}" == no ]] || peer_ok[$name]=yes
  times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') "
}

# The ceiling: the bare calls in one process per core, each on its share of
# the frames (consecutive runs, so that each gets the same mix of pictures),
# loaded into memory first and started together. Its time runs from the
# first start to the last end.
wide_jpegs=("$work"/wide/frames/*.jpg)
ceiling() {
  local start_at k from to pids=()
  sync
  rm -f "$work"/ceiling-*.txt
  start_at=$(awk -v t="$(now)" 'BEGIN { printf "%.6f", t + 1.5 }')
  for ((k = 0; k < cores; k++)); do
    from=$((wide_frames * k / cores)) to=$((wide_frames * (k + 1) / cores))
    "$bin/halving_ceiling_bench" --start-at="$start_at" --frame="$wide" \
      "${wide_jpegs[@]:from:to-from}" >"$work/ceiling-$k.txt" &
    pids+=($!)
  done
  wait "${pids[@]}"
  times[ceiling]+="$(awk '$1 == "start" && (s == "" || $2 < s) { s = $2 }
    $1 == "end" && $2 > e { e = $2 } END { print e - s }' "$work"/ceiling-*.txt) "
}

for ((round = 1; round <= rounds; round++)); do
  ceiling
  if [[ -n "$has_threads" ]]; then
    fresh "$work"/out/wide.*
    timed convert-wide-1 "$bin/zovazivi" convert --threads 1 -o "$work/out" "$work/wide.zova"
  fi
  fresh "$work"/out/wide.*
  timed convert-wide "$bin/zovazivi" convert -o "$work/out" "$work/wide.zova"
  run_peer djpeg-cjpeg \
    'djpeg -scale 1/2 -grayscale "$src" | cjpeg -grayscale -quality 60 -dct fast > "$dst"' cjpeg
  run_peer vips 'vips colourspace "$src[shrink=2]" "$dst[Q=60]" b-w' vips
  # The size hint alone makes libjpeg decode at half scale.
  run_peer mogrify "mogrify -path \"\$(dirname \"\$dst\")\" -define jpeg:size=${half_w}x${half_h} \
    -colorspace Gray -quality 60 \"\$src\"" mogrify
done
# Pass-through on its own, away from the peers' churn: the conversion (which
# fsyncs its pair before it reports success), the same with its waits for the
# disk taken out, cp (which leaves its copy in the page cache), and cp
# followed by an fsync of the copy (coreutils sync with a file name).
for ((round = 1; round <= rounds; round++)); do
  fresh "$work"/out/hd.*
  timed convert-hd "$bin/zovazivi" convert -o "$work/out" "$work/hd.zova"
  fresh "$work"/out/hd.*
  timed convert-hd-nowait env LD_PRELOAD="$no_disk_wait" \
    "$bin/zovazivi" convert -o "$work/out" "$work/hd.zova"
  fresh "$work/copy.zova"
  timed cp-hd cp "$work/hd.zova" "$work/copy.zova"
  fresh "$work/copy.zova"
  timed cp-sync-hd sh -c 'cp "$1" "$2" && sync "$2"' _ "$work/hd.zova" "$work/copy.zova"
done
declare -A peer_fps
for p in djpeg-cjpeg vips mogrify; do
  if [[ "${peer_ok[$p]:-}" == yes ]]; then peer_fps[$p]=$(fps "$wide_frames" "$(secs "$p")"); fi
done

loop=$(value "$work/wide.txt" ours_fps)
loop1=$(value "$work/wide.txt" ours_1_thread_fps)
bare=$(value "$work/wide.txt" bare_1_thread_fps)
conv=$(fps "$wide_frames" "$(secs convert-wide)")

ceil=$(fps "$wide_frames" "$(secs ceiling)")

echo "== halving: $wide_frames frames of $wide colour q$quality -> ${half_w}x${half_h} gray q60"
line "bare TurboJPEG loop, 1 thread" "$bare frames/s"
line "bare calls, $cores processes" "$ceil frames/s ($(spread "$wide_frames" ceiling)): the ceiling"
line "our frame loop, 1 thread" "$loop1 frames/s"
line "our frame loop, $(value "$work/wide.txt" threads) threads" "$loop frames/s"
if [[ -n "$has_threads" ]]; then
  conv1=$(fps "$wide_frames" "$(secs convert-wide-1)")
  line "zovazivi convert --threads 1" "$conv1 frames/s, peak RSS ${rss[convert-wide-1]} MB"
fi
line "zovazivi convert" "$conv frames/s ($(spread "$wide_frames" convert-wide)), peak RSS ${rss[convert-wide]} MB"
for p in djpeg-cjpeg vips mogrify; do
  if [[ -n "${peer_fps[$p]:-}" ]]; then line "$p, $jobs jobs" "${peer_fps[$p]} frames/s"; fi
done
line "frame loop / bare" "$(ratio "$loop" "$bare") (1 thread: $(ratio "$loop1" "$bare"))"
line "convert / bare" "$(ratio "$conv" "$bare")${conv1:+ (--threads 1: $(ratio "$conv1" "$bare"))}"
line "convert / ceiling" "$(ratio "$conv" "$ceil") ($cores cores)"
for p in djpeg-cjpeg vips mogrify; do
  if [[ -n "${peer_fps[$p]:-}" ]]; then line "frame loop / $p" "$(ratio "$loop" "${peer_fps[$p]}")"; fi
done
for p in djpeg-cjpeg vips mogrify; do
  if [[ -n "${peer_fps[$p]:-}" ]]; then line "convert / $p" "$(ratio "$conv" "${peer_fps[$p]}")"; fi
done
line "frame loop peak RSS" "$(value "$work/wide.txt" peak_rss_mb) MB ($wide_frames frames), $(value "$work/wide-short.txt" peak_rss_mb) MB ($(value "$work/wide-short.txt" frames) frames)"

echo "== pass-through: $pass_frames frames of $hd, $(stat -c %s "$work/hd.zova") bytes"
line "our frame loop (no fsync)" "$(value "$work/hd.txt" ours_fps) frames/s ($hd_frames frames)"
line "zovazivi convert" "$(fps "$pass_frames" "$(secs convert-hd)") frames/s ($(spread "$pass_frames" convert-hd)), peak RSS ${rss[convert-hd]} MB"
line "convert, no waits for the disk" "$(fps "$pass_frames" "$(secs convert-hd-nowait)") frames/s ($(spread "$pass_frames" convert-hd-nowait))"
line "cp of the source data file" "$(fps "$pass_frames" "$(secs cp-hd)") frames/s ($(spread "$pass_frames" cp-hd))"
line "cp && sync of the copy" "$(fps "$pass_frames" "$(secs cp-sync-hd)") frames/s ($(spread "$pass_frames" cp-sync-hd))"
line "convert / cp" "$(ratio "$(secs cp-hd)" "$(secs convert-hd)")"
line "convert, no disk waits / cp" "$(ratio "$(secs cp-hd)" "$(secs convert-hd-nowait)")"
line "convert / (cp && sync)" "$(ratio "$(secs cp-sync-hd)" "$(secs convert-hd)")"
echo "(medians of $rounds alternated rounds; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg))"
rm -rf "$work"
