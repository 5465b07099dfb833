#!/usr/bin/env bash
# Frames per second of our conversion on generated frames, against the bare
# single-thread TurboJPEG loop (the per-core reference), the tools a user
# would pick instead (two jobs at a time) and cp; with the ratios and our
# peak RSS. A benchmark, not a test: run it on an otherwise idle machine.
#
#   bench/run-bench.sh           # 100 frames of 4096x3000, 500 of 1920x1080
#   bench/run-bench.sh --quick   # tiny frames, to check that it still runs
#
# Two measurements of ours: the frame loop alone (frame_pipeline_bench, frames
# from memory into one output file, 1 thread and one per core) and the whole
# `zovazivi convert` of a source packed from the same frames.
# Peers: scripts/install-deps.sh --bench (imagemagick, libvips-tools, time).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == "--quick" ]]; then
  wide=2100x64 wide_frames=12 hd=320x240 hd_frames=20
else
  wide=4096x3000 wide_frames=100 hd=1920x1080 hd_frames=500
fi
jobs=2
work=build/bench-work
bin=build/release/bin

cmake --preset release >/dev/null
cmake --build --preset release --target frame_pipeline_bench zovazivi >/dev/null
rm -rf "$work"
mkdir -p "$work"
sync

value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", n / (b - a) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
line() { printf '%-34s %s\n' "$1" "$2"; }

# The frame loop and the bare reference; the frames are dumped for the rest.
"$bin/frame_pipeline_bench" --frame="$wide" --frames="$wide_frames" --work="$work/wide" --dump \
  >"$work/wide.txt"
"$bin/frame_pipeline_bench" --frame="$wide" --frames=$((wide_frames / 4 + 1)) \
  --work="$work/wide-short" --skip-bare >"$work/wide-short.txt"
"$bin/frame_pipeline_bench" --frame="$hd" --frames="$hd_frames" --work="$work/hd" --dump \
  >"$work/hd.txt"

sync  # no writeback of the dumped frames while the rest runs
half_w=$(((${wide%x*} + 1) / 2)) half_h=$(((${wide#*x} + 1) / 2))

# Peak RSS in MB and seconds of one command.
declare -A secs rss
timed() {
  local name=$1
  shift
  local start end
  start=$(now)
  /usr/bin/time -f '%M' -o "$work/$name.rss" "$@" >/dev/null
  end=$(now)
  secs[$name]=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  rss[$name]=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/$name.rss")
}

# The whole conversion of a source packed from the same frames.
"$bin/zovazivi" pack -o "$work/wide.zova" "$work"/wide/frames/*.jpg >/dev/null
"$bin/zovazivi" pack -o "$work/hd.zova" "$work"/hd/frames/*.jpg >/dev/null
mkdir -p "$work/out"
if "$bin/zovazivi" convert --help | grep -q -- --threads; then
  timed convert-wide-1 "$bin/zovazivi" convert --threads 1 -o "$work/out" "$work/wide.zova"
fi
sync
timed convert-wide "$bin/zovazivi" convert -o "$work/out" "$work/wide.zova"
sync
timed convert-hd "$bin/zovazivi" convert -o "$work/out" "$work/hd.zova"
rm -f "$work/copy.zova"
sync
timed cp-hd cp "$work/hd.zova" "$work/copy.zova"

# Runs one peer over every frame, $jobs at a time: $1 names it, $2 is a shell
# command on "$src" (a frame) and "$dst" (its output file), $3 the tool.
declare -A peer_fps
run_peer() {
  local name=$1 cmd=$2 out="$work/peer-$1"
  sync
  if ! command -v "$3" >/dev/null 2>&1; then
    echo "peer $name: $3 not installed (scripts/install-deps.sh --bench)" >&2
    return
  fi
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
    return
  fi
  peer_fps[$name]=$(rate "$wide_frames" "$start" "$end")
}
run_peer djpeg-cjpeg \
  'djpeg -scale 1/2 -grayscale "$src" | cjpeg -grayscale -quality 60 -dct fast > "$dst"' cjpeg
run_peer vips 'vips colourspace "$src[shrink=2]" "$dst[Q=60]" b-w' vips
# The size hint alone makes libjpeg decode at half scale.
run_peer mogrify "mogrify -path \"\$(dirname \"\$dst\")\" -define jpeg:size=${half_w}x${half_h} \
  -colorspace Gray -quality 60 \"\$src\"" mogrify

loop=$(value "$work/wide.txt" ours_fps)
loop1=$(value "$work/wide.txt" ours_1_thread_fps)
bare=$(value "$work/wide.txt" bare_1_thread_fps)
conv=$(awk -v n="$wide_frames" -v s="${secs[convert-wide]}" 'BEGIN { printf "%.2f", n / s }')

echo "== halving: $wide_frames frames of $wide colour q90 -> ${half_w}x${half_h} gray q60"
line "bare TurboJPEG loop, 1 thread" "$bare frames/s"
line "our frame loop, 1 thread" "$loop1 frames/s"
line "our frame loop, $(value "$work/wide.txt" threads) threads" "$loop frames/s"
if [[ -n "${secs[convert-wide-1]:-}" ]]; then
  line "zovazivi convert --threads 1" \
    "$(awk -v n="$wide_frames" -v s="${secs[convert-wide-1]}" 'BEGIN { printf "%.2f", n / s }') frames/s"
fi
line "zovazivi convert" "$conv frames/s, peak RSS ${rss[convert-wide]} MB"
for p in djpeg-cjpeg vips mogrify; do
  if [[ -n "${peer_fps[$p]:-}" ]]; then line "$p, $jobs jobs" "${peer_fps[$p]} frames/s"; fi
done
line "frame loop / bare" "$(ratio "$loop" "$bare") (1 thread: $(ratio "$loop1" "$bare"))"
line "convert / bare" "$(ratio "$conv" "$bare")"
for p in djpeg-cjpeg vips mogrify; do
  if [[ -n "${peer_fps[$p]:-}" ]]; then line "frame loop / $p" "$(ratio "$loop" "${peer_fps[$p]}")"; fi
done
for p in djpeg-cjpeg vips mogrify; do
  if [[ -n "${peer_fps[$p]:-}" ]]; then line "convert / $p" "$(ratio "$conv" "${peer_fps[$p]}")"; fi
done
line "frame loop peak RSS" "$(value "$work/wide.txt" peak_rss_mb) MB ($wide_frames frames), $(value "$work/wide-short.txt" peak_rss_mb) MB ($(value "$work/wide-short.txt" frames) frames)"

echo "== pass-through: $hd_frames frames of $hd, $(stat -c %s "$work/hd.zova") bytes"
line "our frame loop" "$(value "$work/hd.txt" ours_fps) frames/s"
line "zovazivi convert" "$(awk -v n="$hd_frames" -v s="${secs[convert-hd]}" 'BEGIN { printf "%.2f", n / s }') frames/s, peak RSS ${rss[convert-hd]} MB"
line "cp of the source data file" "$(awk -v n="$hd_frames" -v s="${secs[cp-hd]}" 'BEGIN { printf "%.2f", n / s }') frames/s"
line "convert / cp" "$(ratio "${secs[cp-hd]}" "${secs[convert-hd]}")"
rm -rf "$work"
