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
cmake --build --preset release -j2 --target zovazivi ui_screenshots

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources" "$work/output"
build/release/bin/zovazivi sample -o "$work/sources" >/dev/null

sources=()
while IFS= read -r -d '' f; do sources+=("$f"); done \
  < <(find "$work/sources" -name '*.zova' -print0 | sort -z)
# One file that is not there, to show a failed row.
sources+=("$work/sources/不存在.zova")

QT_QPA_PLATFORM=offscreen build/release/tests/ui_screenshots "$out" "$work/output" "${sources[@]}"
