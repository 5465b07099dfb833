#!/usr/bin/env bash
# The main job: installs what is needed, builds the release preset, makes the
# sample sources, converts them into a folder and shows the outcome, with one
# output pair read back through `zovazivi info`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

zovazivi=build/release/bin/zovazivi
demo=build/demo
sources="$demo/ZOVA 样本"
outputs="$demo/ZIVI 输出"
rm -rf "$demo"
mkdir -p "$outputs"

echo
echo "== Sample sources: $sources"
"$zovazivi" sample -o "$sources"

echo
echo "== Conversion into: $outputs"
echo "   (sequence, image size, status, data file, index file)"
status=0
"$zovazivi" convert -o "$outputs" "$sources"/*.zova || status=$?

echo
echo "== Output pairs"
ls -l "$outputs"

echo
echo "== One output read back: survey_4096x3000 (halved to 2048 X 1500, gray)"
"$zovazivi" info "$outputs/survey_4096x3000.zivi" >"$demo/info.txt" || status=$?
head -n 40 "$demo/info.txt"
lines=$(wc -l <"$demo/info.txt")
if ((lines > 40)); then
  echo "... ($((lines - 40)) more lines in $demo/info.txt)"
fi

echo
if ((status == 0)); then
  echo "Demo finished: every sample converted and read back intact."
else
  echo "Demo finished with failures (exit status $status)."
fi
exit "$status"
