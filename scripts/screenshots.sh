#!/usr/bin/env bash
# Renders the main window (as it first opens, during a batch, finished), the
# completion message with its summary, status tooltips (a failed file, a
# stopped one, two rows that write one output pair), the About box and the
# frame viewer (a source's frame, then its converted image) to PNG files, on
# a real X server (Xvfb): a 1920 x 1080 screen at 1x, and a 3840 x 2160 one
# at 2x scale, the same size in device-independent pixels.
#
#   scripts/screenshots.sh [OUTDIR]     (default: build/screenshots; 2x in OUTDIR/2x)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/screenshots}
mkdir -p "$out/2x"
out=$(cd "$out" && pwd)

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target ui_screenshots
run() {  # SCREEN COMMAND...
  xvfb-run -a -s "-screen 0 ${1}x24" env QT_QPA_PLATFORM=xcb "${@:2}"
}
run 1920x1080 build/release/tests/ui_screenshots "$out"
run 3840x2160 env QT_SCALE_FACTOR=2 build/release/tests/ui_screenshots "$out/2x"
