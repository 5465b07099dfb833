#!/usr/bin/env bash
# The main job: installs what is needed, builds the release preset and
# converts the built-in sample sources.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "Built into build/release/bin. The converter is not there yet."
