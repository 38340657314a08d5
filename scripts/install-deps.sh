#!/usr/bin/env bash
# Installs the Debian packages the build, the tool and the tests need.
# Idempotent: does nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libjpeg-dev libpng-dev libtiff-dev
  libxml2-dev libxml2-utils
  libopenexr-dev libimath-dev openexr imagemagick
  liblua5.1-0-dev
  libglfw3-dev libgl-dev libglu1-mesa-dev
  xvfb libx11-dev # the preview window test runs its own X server
  libembree-dev # only for bench/intersect_compare_bench
  python3 # scripts/bench-bake.py and scripts/check-layering.py
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
