#!/usr/bin/env bash
# Renders the main window (idle, during a batch, finished), the completion
# message and the About box to PNG files on Qt's offscreen platform.
#
#   scripts/screenshots.sh [OUTDIR]     (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target ui_screenshots
QT_QPA_PLATFORM=offscreen build/release/tests/ui_screenshots "$out"
