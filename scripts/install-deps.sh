#!/usr/bin/env bash
# Installs the Debian packages the project needs (as root). Quick when they
# are already there. With --bench, also the tools the benchmarks compare with.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libturbojpeg0-dev libpng-dev libdeflate-dev zlib1g-dev libcli11-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev qt6-translations-l10n fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth libjpeg-turbo-progs strace
  slurm-wlm munge exfatprogs exfat-fuse
  dpkg-dev man-db debootstrap lintian appstream desktop-file-utils
  tumbler dbus shared-mime-info
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(imagemagick libvips-tools time)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
