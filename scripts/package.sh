#!/usr/bin/env bash
# Builds the release preset and the Debian package from it:
#   build/release/zovazivi_<version>_<arch>.deb
# Install it with: sudo apt-get install ./build/release/zovazivi_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
fi
cmake --preset release
cmake --build --preset release
cd build/release
rm -f zovazivi_*.deb
cpack -G DEB
ls zovazivi_*.deb
