#!/usr/bin/env bash
# Frames per second of our frame loop on generated frames, against the bare
# single-thread TurboJPEG loop (the per-core reference), the tools a user
# would pick instead (two jobs at a time) and cp; with the ratios and our
# peak RSS. Benchmarks, not tests: run on an otherwise idle machine.
#
#   bench/run-bench.sh           # 100 frames of 4096x3000, 500 of 1920x1080
#   bench/run-bench.sh --quick   # tiny frames, to check that it still runs
#
# Needs the peers: scripts/install-deps.sh --bench (imagemagick, libvips-tools).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == "--quick" ]]; then
  wide=2100x64 wide_frames=12 hd=320x240 hd_frames=20
else
  wide=4096x3000 wide_frames=100 hd=1920x1080 hd_frames=500
fi
jobs=2
work=build/bench-work
bin=build/release/bin/frame_pipeline_bench

cmake --preset release >/dev/null
cmake --build --preset release --target frame_pipeline_bench >/dev/null
rm -rf "$work"
mkdir -p "$work"

value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", n / (b - a) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Our loop and the bare reference; the frames are dumped for the others.
"$bin" --frame="$wide" --frames="$wide_frames" --work="$work/wide" --dump >"$work/wide.txt"
"$bin" --frame="$wide" --frames=$((wide_frames / 4 + 1)) --work="$work/wide-short" \
  --skip-bare >"$work/wide-short.txt"
"$bin" --frame="$hd" --frames="$hd_frames" --work="$work/hd" --dump >"$work/hd.txt"

half_w=$(( (${wide%x*} + 1) / 2 )) half_h=$(( (${wide#*x} + 1) / 2 ))
frames_dir="$work/wide/frames"

# Runs one peer over every frame, $jobs at a time: $1 names it, $2 is a shell
# command on "$src" (a frame) and "$dst" (its output file), $3 the tool.
declare -A peer_fps
run_peer() {
  local name=$1 cmd=$2 out="$work/peer-$1"
  if ! command -v "$3" >/dev/null 2>&1; then
    echo "peer $name: $3 not installed (scripts/install-deps.sh --bench)" >&2
    return
  fi
  mkdir -p "$out"
  local start end
  start=$(now)
  find "$frames_dir" -name '*.jpg' -print0 |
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

# cp of a file of the same bytes as the pass-through frames.
rm -f "$work/copy.bin"
start=$(now)
cp "$work/hd/frames.bin" "$work/copy.bin"
end=$(now)
cp_fps=$(rate "$hd_frames" "$start" "$end")

ours=$(value "$work/wide.txt" ours_fps)
ours1=$(value "$work/wide.txt" ours_1_thread_fps)
bare=$(value "$work/wide.txt" bare_1_thread_fps)
pass=$(value "$work/hd.txt" ours_fps)
pass1=$(value "$work/hd.txt" ours_1_thread_fps)

echo "== halving: $wide_frames frames of $wide colour q90 -> ${half_w}x${half_h} gray q60"
echo "ours, 1 thread            $ours1 frames/s"
echo "ours, $(value "$work/wide.txt" threads) threads           $ours frames/s"
echo "bare TurboJPEG, 1 thread  $bare frames/s"
for p in djpeg-cjpeg vips mogrify; do
  [[ -n "${peer_fps[$p]:-}" ]] && echo "$p, $jobs jobs       ${peer_fps[$p]} frames/s"
done
echo "ours / bare               $(ratio "$ours" "$bare")  (1 thread: $(ratio "$ours1" "$bare"))"
for p in djpeg-cjpeg vips mogrify; do
  [[ -n "${peer_fps[$p]:-}" ]] && echo "ours / $p   $(ratio "$ours" "${peer_fps[$p]}")"
done
echo "peak RSS                  $(value "$work/wide.txt" peak_rss_mb) MB ($wide_frames frames)," \
  "$(value "$work/wide-short.txt" peak_rss_mb) MB ($(value "$work/wide-short.txt" frames) frames)"
echo "== pass-through: $hd_frames frames of $hd ($(value "$work/hd.txt" source_bytes) bytes)"
echo "ours                      $pass frames/s (1 thread: $pass1)"
echo "cp                        $cp_fps frames/s"
echo "ours / cp                 $(ratio "$pass" "$cp_fps")"
echo "peak RSS                  $(value "$work/hd.txt" peak_rss_mb) MB"
rm -rf "$work"
