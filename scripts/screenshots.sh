#!/usr/bin/env bash
# Renders the main window (idle, during a batch in a wide window, finished),
# the completion message with its summary, a status tooltip, the About box and
# the frame viewer (a source's frame, then its converted image) to PNG files,
# on a real X server (Xvfb), at 1x and at 2x scale.
#
#   scripts/screenshots.sh [OUTDIR]     (default: build/screenshots; 2x in OUTDIR/2x)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/screenshots}
mkdir -p "$out/2x"
out=$(cd "$out" && pwd)

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target ui_screenshots
run() {
  xvfb-run -a -s "-screen 0 3000x1600x24" env QT_QPA_PLATFORM=xcb "$@"
}
run build/release/tests/ui_screenshots "$out"
run env QT_SCALE_FACTOR=2 build/release/tests/ui_screenshots "$out/2x"
